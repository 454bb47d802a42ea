#pragma once

// Shared internals of the two conversion directions: the layout loops between
// interleaved images and planar tensors, the element-wise conversion pass, and
// the reading of element-type codes. Compiled into the library only (OpenMP).

#include <onnxruntime_cxx_api.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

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

/// The element types the conversions handle; every other code is Unsupported.
enum class Element { Float, UInt8, Int8, Int32, Int64, Float16, BFloat16, Unsupported };

/// The conversions' element of an ONNX code. Codes beyond the runtime's
/// enumeration are refused before the cast: only known values may be held in it.
inline Element elementOf(int code) noexcept {
  if (code < ONNX_TENSOR_ELEMENT_DATA_TYPE_UNDEFINED || code > ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT8E8M0)
    return Element::Unsupported;
  switch (static_cast<ONNXTensorElementDataType>(code)) {
    case ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT: return Element::Float;
    case ONNX_TENSOR_ELEMENT_DATA_TYPE_UINT8: return Element::UInt8;
    case ONNX_TENSOR_ELEMENT_DATA_TYPE_INT8: return Element::Int8;
    case ONNX_TENSOR_ELEMENT_DATA_TYPE_INT32: return Element::Int32;
    case ONNX_TENSOR_ELEMENT_DATA_TYPE_INT64: return Element::Int64;
    case ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT16: return Element::Float16;
    case ONNX_TENSOR_ELEMENT_DATA_TYPE_BFLOAT16: return Element::BFloat16;
    case ONNX_TENSOR_ELEMENT_DATA_TYPE_UNDEFINED:
    case ONNX_TENSOR_ELEMENT_DATA_TYPE_UINT16:
    case ONNX_TENSOR_ELEMENT_DATA_TYPE_INT16:
    case ONNX_TENSOR_ELEMENT_DATA_TYPE_STRING:
    case ONNX_TENSOR_ELEMENT_DATA_TYPE_BOOL:
    case ONNX_TENSOR_ELEMENT_DATA_TYPE_DOUBLE:
    case ONNX_TENSOR_ELEMENT_DATA_TYPE_UINT32:
    case ONNX_TENSOR_ELEMENT_DATA_TYPE_UINT64:
    case ONNX_TENSOR_ELEMENT_DATA_TYPE_COMPLEX64:
    case ONNX_TENSOR_ELEMENT_DATA_TYPE_COMPLEX128:
    case ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT8E4M3FN:
    case ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT8E4M3FNUZ:
    case ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT8E5M2:
    case ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT8E5M2FNUZ:
    case ONNX_TENSOR_ELEMENT_DATA_TYPE_UINT4:
    case ONNX_TENSOR_ELEMENT_DATA_TYPE_INT4:
    case ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT4E2M1:
    case ONNX_TENSOR_ELEMENT_DATA_TYPE_UINT2:
    case ONNX_TENSOR_ELEMENT_DATA_TYPE_INT2:
    case ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT8E8M0:
      return Element::Unsupported;
  }
  return Element::Unsupported;
}

}  // namespace Talvenor::OnnxUtils::detail
