#include "conversion/OnnxUtils.h"

#include "conversion/ConversionDetail.h"
#include "conversion/FloatFormats.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <string>

namespace Talvenor::OnnxUtils {

namespace {

/// Geometry of one batch entry of a tensor of 2 to 5 dimensions.
struct EntryGeometry {
  std::int64_t entries = 0;
  ImageDescriptor descriptor;
};

// Every dimension must become an image dimension as it is, and the channel
// count divides the value count.
EntryGeometry entryGeometry(std::vector<std::int64_t> const& dims) {
  if (dims.size() < 2) throw std::runtime_error("Not enough output dimensions");
  if (dims.size() > 5) throw std::runtime_error("Too many output dimensions");
  for (std::int64_t dim : dims)
    if (dim < 0 || dim > std::numeric_limits<std::int32_t>::max())
      throw std::runtime_error("Output dimension out of range: " + std::to_string(dim));
  if (dims[1] < 1) throw std::runtime_error("Output channel dimension must be positive");

  // The dimensions after N and C fill (slices, height, width) from the right.
  std::array<int, 3> extent{1, 1, 1};
  std::copy(dims.begin() + 2, dims.end(), extent.end() - static_cast<std::ptrdiff_t>(dims.size() - 2));
  EntryGeometry geometry;
  geometry.entries = dims[0];
  geometry.descriptor =
      ImageDescriptor(PixelType::Float, extent[2], extent[1], extent[0], static_cast<int>(dims[1]));
  return geometry;
}

template <typename Pixel>
std::unique_ptr<TypedImage<Pixel>> newImage(ImageDescriptor descriptor) {
  descriptor.pixelType = PixelTypeOf<Pixel>::value;
  return TypedImage<Pixel>::create(descriptor, nullptr, MemImage::Ownership::Owned);
}

/// Entry k copied straight from the tensor's memory into a new image.
template <typename Pixel>
std::unique_ptr<MemImage> copyEntry(Ort::UnownedValue tensor, ImageDescriptor const& descriptor, std::int64_t k) {
  auto image = newImage<Pixel>(descriptor);
  Pixel const* data = tensor.GetTensorMutableData<Pixel>();
  const std::uint64_t valueCount = descriptor.size();
  detail::planarToInterleaved(data + static_cast<std::uint64_t>(k) * valueCount, image->pointer(), valueCount,
                              descriptor.channels);
  return image;
}

/// Entry k converted value by value into a staging plane block, then laid out.
template <typename Source, typename Pixel, auto convert>
std::unique_ptr<MemImage> convertEntry(Ort::UnownedValue tensor, ImageDescriptor const& descriptor, std::int64_t k) {
  auto image = newImage<Pixel>(descriptor);
  Source const* data = tensor.GetTensorMutableData<Source>();
  const std::uint64_t valueCount = descriptor.size();
  std::vector<Pixel> staging(valueCount);
  detail::convertValues<convert>(data + static_cast<std::uint64_t>(k) * valueCount, staging.data(), staging.size());
  detail::planarToInterleaved(staging.data(), image->pointer(), valueCount, descriptor.channels);
  return image;
}

std::unique_ptr<MemImage> entryToImage(Ort::UnownedValue tensor, int elementType, ImageDescriptor const& descriptor,
                                       std::int64_t k) {
  switch (detail::elementOf(elementType)) {
    case detail::Element::Float:
      return copyEntry<float>(tensor, descriptor, k);
    case detail::Element::UInt8:
      return copyEntry<unsigned char>(tensor, descriptor, k);
    case detail::Element::Int8:
      return copyEntry<char>(tensor, descriptor, k);
    case detail::Element::Int32:
      return copyEntry<int>(tensor, descriptor, k);
    case detail::Element::Int64:
      return convertEntry<std::int64_t, int, detail::narrowToInt32>(tensor, descriptor, k);
    case detail::Element::Float16:
      return convertEntry<std::uint16_t, float, detail::halfToFloat>(tensor, descriptor, k);
    case detail::Element::BFloat16:
      return convertEntry<std::uint16_t, float, detail::bfloat16ToFloat>(tensor, descriptor, k);
    case detail::Element::Unsupported:
      break;
  }
  throw std::runtime_error("Unsupported output element type: " + std::to_string(elementType));
}

}  // namespace

std::vector<std::unique_ptr<MemImage>> onnxTensorToTypedImages(Ort::Value const& tensor) {
  std::vector<std::unique_ptr<MemImage>> images;
  const Ort::TensorTypeAndShapeInfo info = tensor.GetTensorTypeAndShapeInfo();
  const std::vector<std::int64_t> dims = info.GetShape();
  const int elementType = info.GetElementType();
  const EntryGeometry geometry = entryGeometry(dims);

  // The values are only read; the data query of this API version takes a mutable handle.
  const Ort::UnownedValue view{static_cast<OrtValue*>(tensor)};
  for (std::int64_t k = 0; k < geometry.entries; ++k)
    images.push_back(entryToImage(view, elementType, geometry.descriptor, k));
  return images;
}

}  // namespace Talvenor::OnnxUtils
