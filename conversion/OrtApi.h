#pragma once

// The runtime's API table: every runtime call of the library goes through the
// table of the API version it is written against.

namespace Talvenor::OnnxRuntime::detail {

/// Obtains the table on first use (the library asks for it while loading) and
/// tells whether the loaded runtime provides it.
bool ortApiAvailable() noexcept;

/// Throws std::runtime_error when the loaded runtime lacks the table, before
/// any runtime call could dereference it.
void requireOrtApi();

}  // namespace Talvenor::OnnxRuntime::detail
