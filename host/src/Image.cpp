/*
 * Holds image geometry and typed pixel memory that is either owned or borrowed.
 * TypedImage::create() checks pixel type, dimensions and borrowed pointer first, since the
 * constructor checks none of them. The constructor then keeps the caller's pointer or allocates
 * and copies.
 */
#include <talvenor/image/Image.h>

#include <algorithm>
#include <limits>
#include <stdexcept>
#include <string>

namespace Talvenor {

ImageDescriptor::ImageDescriptor(PixelType type, int w, int h, int s, int c)
    : pixelType(type), width(w), height(h), slices(s), channels(c) {}

// Counts values, not bytes: 4 by 3 pixels in 1 slice with 3 channels give 36. A dimension of zero
// or less gives 0, which create() takes as the sign of bad geometry.
std::uint64_t ImageDescriptor::size() const noexcept {
  if (width <= 0 || height <= 0 || slices <= 0 || channels <= 0) return 0;
  return static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(height) *
         static_cast<std::uint64_t>(slices) * static_cast<std::uint64_t>(channels);
}

Image::Image(ImageDescriptor const& desc) : m_desc(desc) {}
Image::~Image() = default;

void Image::setSpacing(Eigen::Matrix<double, 3, 1> const& spacing, bool metric) {
  m_spacing = spacing;
  m_metric = metric;
}

MemImage::~MemImage() = default;

template <typename T>
TypedImage<T>::TypedImage(ImageDescriptor const& desc, T* data, Ownership ownership) : MemImage(desc) {
  const std::uint64_t n = desc.size();
  // Nothing is allocated or freed for borrowed pixels, so the caller must keep them alive as long
  // as the image.
  if (ownership == Ownership::Borrowed) {
    m_data = data;
    return;
  }
  // Tested before the cast to size_t below, which could otherwise cut the count short.
  if (n > std::numeric_limits<std::size_t>::max() / sizeof(T)) throw std::bad_alloc();
  m_storage.reset(new T[static_cast<std::size_t>(n)]);
  m_data = m_storage.get();
  // Without source data the new pixels are left uninitialized.
  if (data) std::copy(data, data + n, m_data);
}

template <typename T>
std::unique_ptr<TypedImage<T>> TypedImage<T>::create(ImageDescriptor const& desc, T* data, Ownership ownership) {
  if (desc.pixelType != PixelTypeOf<T>::value) throw std::invalid_argument("Pixel type does not match the image type");
  if (desc.size() == 0) throw std::invalid_argument("Image dimensions must be positive");
  if (ownership == Ownership::Borrowed && !data) throw std::invalid_argument("A borrowed image needs data");
  return std::unique_ptr<TypedImage<T>>(new TypedImage<T>(desc, data, ownership));
}

// GCC takes the visibility from the extern declaration; MSVC wants the export here.
#if defined(_MSC_VER)
#define TALVENOR_INSTANTIATE TALVENOR_API
#else
#define TALVENOR_INSTANTIATE
#endif
template class TALVENOR_INSTANTIATE TypedImage<char>;
template class TALVENOR_INSTANTIATE TypedImage<unsigned char>;
template class TALVENOR_INSTANTIATE TypedImage<int>;
template class TALVENOR_INSTANTIATE TypedImage<float>;

}  // namespace Talvenor
