#pragma once

#include <type_traits>

namespace Talvenor {

/// A set of bits over the enumeration E. Made from an enumerator or a plain integer.
template <typename E>
class Flags {
  static_assert(std::is_enum_v<E>);

 public:
  constexpr Flags() noexcept = default;
  constexpr Flags(E flag) noexcept : m_bits(static_cast<unsigned>(flag)) {}
  constexpr Flags(int bits) noexcept : m_bits(static_cast<unsigned>(bits)) {}

  constexpr bool test(E flag) const noexcept {
    return (m_bits & static_cast<unsigned>(flag)) == static_cast<unsigned>(flag);
  }
  constexpr unsigned bits() const noexcept { return m_bits; }
  constexpr Flags operator|(Flags other) const noexcept { return Flags(static_cast<int>(m_bits | other.m_bits)); }
  constexpr bool operator==(Flags other) const noexcept { return m_bits == other.m_bits; }
  constexpr bool operator!=(Flags other) const noexcept { return m_bits != other.m_bits; }

 private:
  unsigned m_bits = 0;
};

}  // namespace Talvenor
