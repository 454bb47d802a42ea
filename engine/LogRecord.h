#pragma once

// Records are built only after the host's global level and its acceptance test
// let them through, and carry no source location.

#include <talvenor/core/Log.h>

#include <sstream>

namespace Talvenor::OnnxRuntime::detail {

inline bool logAccepted(Log::Level level, const char* category) {
  return Log::g_globalLevel <= static_cast<int>(level) && Log::isAccepted(level, category);
}

}  // namespace Talvenor::OnnxRuntime::detail

#define QUILLMERE_LOG(level, category, expr)                                              \
  do {                                                                                    \
    if (::Talvenor::OnnxRuntime::detail::logAccepted(level, category)) {                  \
      std::ostringstream quillmereLogText_;                                               \
      quillmereLogText_ << expr;                                                          \
      ::Talvenor::Log::log(level, category, quillmereLogText_.str(), "", -1);             \
    }                                                                                     \
  } while (false)
