/*
 * Wraps images for shared ownership and groups them into ordered sets. The SharedImage constructor
 * and SharedImageSet::add() refuse null, which is why the accessors dereference without a test.
 * The per-image accessors of a set go through get() and share its bounds check.
 */
#include <talvenor/image/SharedImage.h>
#include <talvenor/image/SharedImageSet.h>

#include <stdexcept>
#include <string>

namespace Talvenor {

SharedImage::SharedImage(std::shared_ptr<Image> image) : m_image(std::move(image)) {
  if (!m_image) throw std::invalid_argument("SharedImage needs an image");
}
SharedImage::~SharedImage() = default;

// Null when the image is not a MemImage, so callers must test the result.
MemImage* SharedImage::mem() noexcept { return dynamic_cast<MemImage*>(m_image.get()); }
MemImage const* SharedImage::mem() const noexcept { return dynamic_cast<MemImage const*>(m_image.get()); }

void SharedImage::setSpacing(Eigen::Matrix<double, 3, 1> const& spacing, bool metric) {
  m_image->setSpacing(spacing, metric);
}

SharedImageSet::SharedImageSet() = default;
SharedImageSet::~SharedImageSet() = default;

int SharedImageSet::size() const { return static_cast<int>(m_images.size()); }

SharedImage* SharedImageSet::get(int k) {
  if (k < 0 || k >= size()) throw std::out_of_range("Image index " + std::to_string(k) + " out of range");
  return m_images[static_cast<std::size_t>(k)].get();
}

// The cast reuses the bounds check above; the non-const get() changes no member.
SharedImage const* SharedImageSet::get(int k) const { return const_cast<SharedImageSet*>(this)->get(k); }
MemImage* SharedImageSet::mem(int k) { return get(k)->mem(); }
MemImage const* SharedImageSet::mem(int k) const { return get(k)->mem(); }
Image const* SharedImageSet::img(int k) const { return get(k)->image(); }

std::unique_ptr<SharedImageSet> SharedImageSet::clone(Flags<CloneOptions> options) const {
  auto copy = std::make_unique<SharedImageSet>();
  copy->m_name = m_name;
  copy->m_modality = m_modality;
  // Copies the pointers, not the pixels, so a change made through the clone's images shows in this
  // set too. With NoImages the clone carries just name and modality.
  if (!options.test(CloneOptions::NoImages)) copy->m_images = m_images;
  return copy;
}

void SharedImageSet::add(std::shared_ptr<SharedImage> image) {
  if (!image) throw std::invalid_argument("Cannot add a null image to an image set");
  m_images.push_back(std::move(image));
}

void SharedImageSet::add(std::unique_ptr<MemImage> image) {
  // A null image gets through the conversion and is refused by the SharedImage constructor.
  add(std::make_shared<SharedImage>(std::shared_ptr<Image>(std::move(image))));
}

}  // namespace Talvenor
