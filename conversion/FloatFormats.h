#pragma once

// Bit-level conversions between 32-bit floats and the 16-bit formats of
// half-precision (FLOAT16) and bfloat16 tensors, and the narrowing of 64-bit
// integers. They work on the bit patterns only, with selects instead of
// branches, so a loop over them vectorises and every result is exact.

#include <cstdint>
#include <cstring>

namespace Talvenor::OnnxUtils::detail {

inline std::uint32_t floatBits(float value) noexcept {
  std::uint32_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  return bits;
}

inline float floatFromBits(std::uint32_t bits) noexcept {
  float value;
  std::memcpy(&value, &bits, sizeof value);
  return value;
}

/// condition ? ifTrue : ifFalse through masks: both sides are computed, so
/// the compiler has no branch to sink a float operation into, which would
/// stop it from vectorising the loop.
inline std::uint32_t selectBits(bool condition, std::uint32_t ifTrue, std::uint32_t ifFalse) noexcept {
  const std::uint32_t mask = 0u - static_cast<std::uint32_t>(condition);
  return (ifTrue & mask) | (ifFalse & ~mask);
}

/// Half-precision pattern of value: magnitudes beyond 65504 saturate to
/// +-65504, magnitudes below 2^-14 flush to +0, the rest is truncated toward
/// zero. A NaN stays a quiet NaN of the same sign.
inline std::uint16_t floatToHalf(float value) noexcept {
  constexpr std::uint32_t kSmallestNormal = 0x38800000;  // 2^-14
  constexpr std::uint32_t kLargestFinite = 0x477FE000;   // 65504
  constexpr std::uint32_t kInfinity = 0x7F800000;
  const std::uint32_t bits = floatBits(value);
  const std::uint32_t sign = (bits >> 16) & 0x8000u;
  const std::uint32_t magnitude = bits & 0x7FFFFFFFu;
  // Rebias the exponent from 127 to 15 and drop the 13 low fraction bits;
  // only meaningful in the normal range, where it cannot wrap.
  const std::uint32_t normal = sign | ((magnitude >> 13) - (112u << 10));
  std::uint32_t half = selectBits(magnitude < kSmallestNormal, 0u, normal);
  half = selectBits(magnitude > kLargestFinite, sign | 0x7BFFu, half);
  half = selectBits(magnitude > kInfinity, sign | 0x7E00u | ((magnitude >> 13) & 0x01FFu), half);
  return static_cast<std::uint16_t>(half);
}

/// Bfloat16 pattern of value, rounded to nearest with ties to even. A NaN
/// stays a NaN of the same sign, made quiet, so rounding never turns it
/// into an infinity or a zero.
inline std::uint16_t floatToBFloat16(float value) noexcept {
  const std::uint32_t bits = floatBits(value);
  const std::uint32_t rounded = (bits + 0x7FFFu + ((bits >> 16) & 1u)) >> 16;
  const std::uint32_t quietNan = (bits >> 16) | 0x0040u;
  return static_cast<std::uint16_t>(selectBits((bits & 0x7FFFFFFFu) > 0x7F800000u, quietNan, rounded));
}

/// The float of a half-precision pattern, exact for every pattern:
/// subnormal halves become normal floats, NaNs keep sign and payload.
inline float halfToFloat(std::uint16_t pattern) noexcept {
  const std::uint32_t sign = (static_cast<std::uint32_t>(pattern) & 0x8000u) << 16;
  const std::uint32_t magnitude = static_cast<std::uint32_t>(pattern) & 0x7FFFu;
  const std::uint32_t normal = (magnitude << 13) + (112u << 23);
  const std::uint32_t special = (magnitude << 13) | 0x7F800000u;
  // A subnormal half is its fraction times 2^-24, which a float holds exactly.
  const std::uint32_t subnormal = floatBits(static_cast<float>(static_cast<std::int32_t>(magnitude)) * 0x1p-24f);
  std::uint32_t bits = selectBits(magnitude >= 0x7C00u, special, normal);
  bits = selectBits(magnitude < 0x0400u, subnormal, bits);
  return floatFromBits(sign | bits);
}

/// The float of a bfloat16 pattern; every NaN becomes the positive quiet NaN.
inline float bfloat16ToFloat(std::uint16_t pattern) noexcept {
  const std::uint32_t bits = static_cast<std::uint32_t>(pattern) << 16;
  return floatFromBits(selectBits((pattern & 0x7FFFu) > 0x7F80u, 0x7FC00000u, bits));
}

/// The low 32 bits of value in two's complement, without saturation.
inline std::int32_t narrowToInt32(std::int64_t value) noexcept {
  const auto low = static_cast<std::uint32_t>(value);
  std::int32_t narrowed;
  std::memcpy(&narrowed, &low, sizeof narrowed);
  return narrowed;
}

}  // namespace Talvenor::OnnxUtils::detail
