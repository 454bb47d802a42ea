#pragma once

// Shared internals of the two conversion directions: the layout loops between
// interleaved images and planar tensors, the element-wise conversion pass, and
// the reading of element-type codes. Compiled into the library only (OpenMP).

#include <onnxruntime_cxx_api.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace Talvenor::OnnxUtils::detail {

// The layout loops copy one channel per iteration of a parallel loop over the
// channels. A channel is a strided walk over the interleaved values: written
// one value per iteration with the stride known only at run time, its speed
// hangs on where the linker happens to place the loop. So each body moves
// several values per iteration: the gathers of the common channel counts have
// the stride as a constant, which the compiler turns into vector loads and
// shuffles; the scatters store one value at a time whatever the code, and run
// fastest as plain stores four to an iteration.

// Byte gathers need byte shuffles, which the base x86-64 instruction set lacks;
// where the loader can pick a function's variant when it binds the symbol, the
// gathers also get an AVX2 variant. Clang makes no variants of templates.
#if defined(__x86_64__) && defined(__ELF__) && defined(__GNUC__) && !defined(__clang__)
#define QUILLMERE_GATHER_VARIANTS __attribute__((target_clones("avx2", "default")))
#endif
#ifndef QUILLMERE_GATHER_VARIANTS
#define QUILLMERE_GATHER_VARIANTS
#endif

/// plane[p] = channel[p * Stride] for every pixel p.
template <std::uint64_t Stride, typename T>
QUILLMERE_GATHER_VARIANTS void gatherChannel(T const* __restrict channel, T* __restrict plane,
                                             std::uint64_t pixels) noexcept {
#pragma omp simd
  for (std::uint64_t p = 0; p < pixels; ++p) plane[p] = channel[p * Stride];
}

/// gatherChannel with the stride given at run time.
template <typename T>
void gatherChannel(T const* __restrict channel, T* __restrict plane, std::uint64_t pixels,
                   std::uint64_t stride) noexcept {
  std::uint64_t p = 0;
  for (; p + 4 <= pixels; p += 4) {
    T const* from = channel + p * stride;
    plane[p] = from[0];
    plane[p + 1] = from[stride];
    plane[p + 2] = from[2 * stride];
    plane[p + 3] = from[3 * stride];
  }
  for (; p < pixels; ++p) plane[p] = channel[p * stride];
}

/// channel[p * stride] = plane[p] for every pixel p.
template <typename T>
void scatterChannel(T const* __restrict plane, T* __restrict channel, std::uint64_t pixels,
                    std::uint64_t stride) noexcept {
  std::uint64_t p = 0;
  for (; p + 4 <= pixels; p += 4) {
    T* to = channel + p * stride;
    to[0] = plane[p];
    to[stride] = plane[p + 1];
    to[2 * stride] = plane[p + 2];
    to[3 * stride] = plane[p + 3];
  }
  for (; p < pixels; ++p) channel[p * stride] = plane[p];
}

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
    switch (channels) {
      case 2: gatherChannel<2>(channel, plane, pixels); break;
      case 3: gatherChannel<3>(channel, plane, pixels); break;
      case 4: gatherChannel<4>(channel, plane, pixels); break;
      default: gatherChannel(channel, plane, pixels, channels); break;
    }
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
    scatterChannel(plane, channel, pixels, channels);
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
