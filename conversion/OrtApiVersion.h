#pragma once

// The runtime API version the library is written against; the tests and the
// benchmarks ask the runtime for the same table.

#include <cstdint>

namespace Talvenor::OnnxRuntime::detail {

inline constexpr std::uint32_t kOrtApiVersion = 22;

}  // namespace Talvenor::OnnxRuntime::detail
