/*
 * Packs a batch of interleaved images into one planar tensor and returns it together with the
 * buffer it views. The entry function validates the batch, takes shape and size from the first
 * image, and picks a path by element type. Pixel types with a tensor type of the same size are
 * laid out straight into the buffer, while the 16-bit float formats pass through a temporary
 * planar float copy. Both paths end by moving the buffer into the result before the tensor is
 * created over it, because the tensor keeps the buffer's address.
 */
#include "conversion/OnnxUtils.h"

#include "conversion/ConversionDetail.h"
#include "conversion/FloatFormats.h"

#include <fmt/format.h>

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <utility>

namespace Talvenor::OnnxUtils {

namespace {

/// The buffer element that holds an image pixel type's values.
template <typename Pixel>
struct StoredAs {
  using type = Pixel;
};
// The result's variant has no vector of char, so char pixels are held as int8_t, which has the
// same size.
template <>
struct StoredAs<char> {
  using type = std::int8_t;
};

// Every image must be there and have the first one's geometry; the buffer is
// sized from the first image, so anything else would be written out of bounds.
void checkBatch(std::vector<MemImage const*> const& images) {
  // All pointers are checked before any is followed. The batch itself must not be empty, because
  // front() is used below.
  for (MemImage const* image : images)
    if (!image) throw std::runtime_error("Cannot convert a null image to ONNX tensor");
  ImageDescriptor const& first = images.front()->descriptor();
  // interleavedToPlanar divides by the channel count, so zero must not get that far.
  if (first.channels < 1) throw std::runtime_error("Cannot convert an image without channels to ONNX tensor");
  for (MemImage const* image : images) {
    ImageDescriptor const& desc = image->descriptor();
    if (desc.width != first.width || desc.height != first.height || desc.slices != first.slices ||
        desc.channels != first.channels)
      throw std::runtime_error("Cannot convert images of different sizes to one ONNX tensor");
  }
}

// Channels come first, then slices, height and width. Eight 512 x 512 images with 3 channels give
// (8, 3, 512, 512); images of one slice get no depth dimension.
std::vector<std::int64_t> batchShape(std::vector<MemImage const*> const& images) {
  MemImage const& first = *images.front();
  const auto n = static_cast<std::int64_t>(images.size());
  if (first.slices() <= 1) return {n, first.channels(), first.height(), first.width()};
  return {n, first.channels(), first.slices(), first.height(), first.width()};
}

// The pixel type is checked here, image by image, because the expected type is known only once the
// element type has been chosen. A batch of mixed pixel types therefore passes checkBatch and
// throws here.
template <typename Pixel>
TypedImage<Pixel> const& typedImage(MemImage const* image, char const* label) {
  auto const* typed = dynamic_cast<TypedImage<Pixel> const*>(image);
  if (!typed) throw std::runtime_error(fmt::format("Image pixel type does not match expected {} type", label));
  return *typed;
}

/// Planar values of the batch, image k from element k * V on.
template <typename Pixel, typename Stored>
void fillPlanar(std::vector<MemImage const*> const& images, std::vector<Stored>& values, std::uint64_t valueCount,
                char const* label) {
  // Offsets and byte counts are worked out for one type and used for the other, so both must have
  // the same size.
  static_assert(sizeof(Pixel) == sizeof(Stored));
  for (std::size_t k = 0; k < images.size(); ++k) {
    TypedImage<Pixel> const& image = typedImage<Pixel>(images[k], label);
    // Only char and int8_t differ, and char may write any object.
    auto* destination = reinterpret_cast<Pixel*>(values.data() + k * valueCount);
    detail::interleavedToPlanar(image.pointer(), destination, valueCount, image.channels());
  }
}

/// The tensor over the vector that now lives in result's buffer.
template <typename Stored>
void storeTensor(OnnxTensorData& result, std::vector<Stored>&& values, std::vector<std::int64_t> const& shape,
                 Ort::MemoryInfo const& memoryInfo, int elementType) {
  // The address for the tensor is taken from the vector in its final place inside the variant.
  // Replacing or resizing that vector later would leave the tensor dangling.
  std::vector<Stored>& stored = result.buffer.template emplace<std::vector<Stored>>(std::move(values));
  // This overload takes the size in bytes and an explicit element type. The type is needed because
  // the same uint16_t storage serves both FLOAT16 and BFLOAT16.
  Ort::Value tensor = Ort::Value::CreateTensor(memoryInfo, stored.data(), stored.size() * sizeof(Stored), shape.data(),
                                               shape.size(), static_cast<ONNXTensorElementDataType>(elementType));
  result.value = std::make_unique<Ort::Value>(std::move(tensor));
}

template <typename Pixel>
void imagesToTensor(std::vector<MemImage const*> const& images, OnnxTensorData& result, std::uint64_t total,
                    std::vector<std::int64_t> const& shape, Ort::MemoryInfo const& memoryInfo, int elementType,
                    char const* label) {
  using Stored = typename StoredAs<Pixel>::type;
  std::vector<Stored> values(total);
  // The division is exact, since total was computed as one image's size times the number of
  // images.
  fillPlanar<Pixel>(images, values, total / images.size(), label);
  storeTensor(result, std::move(values), shape, memoryInfo, elementType);
}

// Float images laid out planar first, then converted to 16-bit patterns.
template <auto convert>
void imagesToConvertedTensor(std::vector<MemImage const*> const& images, OnnxTensorData& result, std::uint64_t total,
                             std::vector<std::int64_t> const& shape, Ort::MemoryInfo const& memoryInfo,
                             int elementType, char const* label) {
  std::vector<std::uint16_t> patterns(total);
  {
    // The inner scope frees the staging copy before the tensor is made. Until then the two buffers
    // take 6 bytes per value.
    std::vector<float> staging(total);
    fillPlanar<float>(images, staging, total / images.size(), label);
    // For example, 1.0f becomes 0x3C00 as FLOAT16 and 0x3F80 as BFLOAT16.
    detail::convertValues<convert>(staging.data(), patterns.data(), staging.size());
  }
  storeTensor(result, std::move(patterns), shape, memoryInfo, elementType);
}

}  // namespace

OnnxTensorData typedImagesToOnnxTensor(std::vector<MemImage const*> const& images, int elementType,
                                       Ort::MemoryInfo const& memoryInfo) {
  if (images.empty()) throw std::runtime_error("Cannot convert empty image vector to ONNX tensor");
  checkBatch(images);
  const std::vector<std::int64_t> shape = batchShape(images);
  // One image's size stands for all, which holds only because checkBatch has already compared
  // every geometry with the first.
  const std::uint64_t total = images.front()->size() * images.size();

  OnnxTensorData result;
  switch (detail::elementOf(elementType)) {
    case detail::Element::Float:
      imagesToTensor<float>(images, result, total, shape, memoryInfo, elementType, "Float");
      return result;
    case detail::Element::UInt8:
      imagesToTensor<unsigned char>(images, result, total, shape, memoryInfo, elementType, "UByte");
      return result;
    case detail::Element::Int8:
      imagesToTensor<char>(images, result, total, shape, memoryInfo, elementType, "Byte");
      return result;
    case detail::Element::Int32:
      imagesToTensor<int>(images, result, total, shape, memoryInfo, elementType, "Int");
      return result;
    case detail::Element::Float16:
      imagesToConvertedTensor<detail::floatToHalf>(images, result, total, shape, memoryInfo, elementType, "Float");
      return result;
    case detail::Element::BFloat16:
      imagesToConvertedTensor<detail::floatToBFloat16>(images, result, total, shape, memoryInfo, elementType, "Float");
      return result;
    case detail::Element::Int64:  // outputs only: images have no 64-bit pixels
    case detail::Element::Unsupported:
      break;
  }
  // Reached by both refused cases; an int64 request, for instance, reports code 7.
  throw std::runtime_error("Unsupported ONNX tensor element type: " + std::to_string(elementType));
}

}  // namespace Talvenor::OnnxUtils
