#pragma once

#include <talvenor/TalvenorExport.h>

#include <Eigen/Core>

#include <cstdint>
#include <memory>

namespace Talvenor {

enum class PixelType : std::uint32_t {
  Byte = 0x1400,   ///< signed 8-bit
  UByte = 0x1401,  ///< unsigned 8-bit
  Int = 0x1404,    ///< signed 32-bit
  Float = 0x1406,  ///< 32-bit IEEE float
};

/// Pixel type and geometry of an image.
struct TALVENOR_API ImageDescriptor {
  PixelType pixelType = PixelType::Float;
  int width = 0;
  int height = 0;
  int slices = 0;
  int channels = 0;

  ImageDescriptor() = default;
  ImageDescriptor(PixelType type, int width, int height, int slices, int channels);

  /// Number of values of one image, channels included; 0 when a dimension is not positive.
  std::uint64_t size() const noexcept;
};

/// An image: geometry plus physical spacing. Values lie interleaved: channel c of
/// pixel p at p * channels + c, pixels x fastest, then y, then slice.
class TALVENOR_API Image {
 public:
  virtual ~Image();

  ImageDescriptor const& descriptor() const noexcept { return m_desc; }
  int width() const noexcept { return m_desc.width; }
  int height() const noexcept { return m_desc.height; }
  int slices() const noexcept { return m_desc.slices; }
  int channels() const noexcept { return m_desc.channels; }
  PixelType type() const noexcept { return m_desc.pixelType; }
  std::uint64_t size() const noexcept { return m_desc.size(); }

  Eigen::Matrix<double, 3, 1> spacing() const { return m_spacing; }
  bool isMetric() const noexcept { return m_metric; }
  void setSpacing(Eigen::Matrix<double, 3, 1> const& spacing, bool metric);

 protected:
  explicit Image(ImageDescriptor const& desc);

 private:
  ImageDescriptor m_desc;
  Eigen::Matrix<double, 3, 1> m_spacing = Eigen::Matrix<double, 3, 1>::Ones();
  bool m_metric = true;
};

/// An image whose values are in main memory.
class TALVENOR_API MemImage : public Image {
 public:
  enum class Ownership : int {
    Owned = 0,     ///< the image holds its own storage (copied from data, or new when data is null)
    Borrowed = 1,  ///< the image views the caller's storage, which must outlive it
  };

  ~MemImage() override;
  virtual void* rawPointer() noexcept = 0;
  virtual const void* rawPointer() const noexcept = 0;

 protected:
  using Image::Image;
};

template <typename T>
struct PixelTypeOf;
template <> struct PixelTypeOf<char> { static constexpr PixelType value = PixelType::Byte; };
template <> struct PixelTypeOf<signed char> { static constexpr PixelType value = PixelType::Byte; };
template <> struct PixelTypeOf<unsigned char> { static constexpr PixelType value = PixelType::UByte; };
template <> struct PixelTypeOf<int> { static constexpr PixelType value = PixelType::Int; };
template <> struct PixelTypeOf<float> { static constexpr PixelType value = PixelType::Float; };

/// An in-memory image of pixel type T.
template <typename T>
class TypedImage : public MemImage {
 public:
  /// A new image of desc's geometry. desc's pixel type must be T's.
  /// Throws std::invalid_argument on a mismatch, a non-positive dimension or a
  /// borrowed null pointer; std::bad_alloc when storage cannot be had.
  static std::unique_ptr<TypedImage<T>> create(ImageDescriptor const& desc, T* data = nullptr,
                                               Ownership ownership = Ownership::Owned);

  T* pointer() noexcept { return m_data; }
  T const* pointer() const noexcept { return m_data; }
  void* rawPointer() noexcept override { return m_data; }
  const void* rawPointer() const noexcept override { return m_data; }

 private:
  TypedImage(ImageDescriptor const& desc, T* data, Ownership ownership);

  std::unique_ptr<T[]> m_storage;
  T* m_data = nullptr;
};

extern template class TALVENOR_API TypedImage<char>;
extern template class TALVENOR_API TypedImage<unsigned char>;
extern template class TALVENOR_API TypedImage<int>;
extern template class TALVENOR_API TypedImage<float>;

}  // namespace Talvenor
