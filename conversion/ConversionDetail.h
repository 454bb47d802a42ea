#pragma once

// Shared internals of the two conversion directions: the layout loops between
// interleaved images and planar tensors, the element-wise conversion pass, and
// the reading of element-type codes. Compiled into the library only (OpenMP).

#include <onnxruntime_cxx_api.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>

namespace Talvenor::OnnxUtils::detail {

/// One image's planar block from its interleaved values: channel c of pixel p
/// moves from p * channels + c to c * pixels + p.
template <typename T>
void interleavedToPlanar(T const* source, T* destination, std::uint64_t valueCount, std::int64_t channelCount) {
  if (channelCount == 1) {
    std::memcpy(destination, source, valueCount * sizeof(T));
    return;
  }
  const auto channels = static_cast<std::uint64_t>(channelCount);
  const std::uint64_t pixels = valueCount / channels;
  // Each thread takes a contiguous block of channels and writes whole planes.
#pragma omp parallel for schedule(static)
  for (std::int64_t c = 0; c < channelCount; ++c) {
    T* plane = destination + static_cast<std::uint64_t>(c) * pixels;
    T const* channel = source + c;
    for (std::uint64_t p = 0; p < pixels; ++p) plane[p] = channel[p * channels];
  }
}

/// One image's interleaved values from its planar block: the mirror image of
/// interleavedToPlanar.
template <typename T>
void planarToInterleaved(T const* source, T* destination, std::uint64_t valueCount, std::int64_t channelCount) {
  if (channelCount == 1) {
    std::memcpy(destination, source, valueCount * sizeof(T));
    return;
  }
  const auto channels = static_cast<std::uint64_t>(channelCount);
  const std::uint64_t pixels = valueCount / channels;
  // Each thread reads whole planes and writes its channels with a stride.
#pragma omp parallel for schedule(static)
  for (std::int64_t c = 0; c < channelCount; ++c) {
    T const* plane = source + static_cast<std::uint64_t>(c) * pixels;
    T* channel = destination + c;
    for (std::uint64_t p = 0; p < pixels; ++p) channel[p * channels] = plane[p];
  }
}

/// destination[j] = convert(source[j]) for every j, in one pass on the calling
/// thread; the converters are branch-free, so the pass runs in vector lanes.
template <auto convert, typename From, typename To>
void convertValues(From const* source, To* destination, std::size_t count) noexcept {
#pragma omp simd
  for (std::size_t j = 0; j < count; ++j) destination[j] = convert(source[j]);
}

/// The element type of an ONNX code, or nothing for a code beyond the
/// enumeration: only known values may be held in the enumeration type.
inline std::optional<ONNXTensorElementDataType> elementTypeOf(int code) noexcept {
  if (code < ONNX_TENSOR_ELEMENT_DATA_TYPE_UNDEFINED || code > ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT8E8M0)
    return std::nullopt;
  return static_cast<ONNXTensorElementDataType>(code);
}

}  // namespace Talvenor::OnnxUtils::detail
