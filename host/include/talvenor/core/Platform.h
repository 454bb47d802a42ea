#pragma once

#include <talvenor/TalvenorExport.h>

#include <cstdint>
#include <string>

namespace Talvenor::Platform {

/// UTF-8 to the platform's wide encoding (UTF-16 on Windows, UTF-32 elsewhere).
/// Malformed sequences become U+FFFD.
TALVENOR_API std::wstring widen(const char* text, std::int64_t length);

}  // namespace Talvenor::Platform
