#pragma once

#include <talvenor/TalvenorExport.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

namespace Talvenor::Log {

enum class Level : std::int32_t { Trace = 0, Debug = 1, Info = 2, Warning = 3, Error = 4 };

/// Records below this level are not made at all; callers compare before building a text.
TALVENOR_API extern std::atomic<int> g_globalLevel;

/// Whether a record of this level and category would be kept. Safe from any thread.
TALVENOR_API bool isAccepted(Level level, const char* category);

/// Writes one record. Safe from any thread; records never interleave.
TALVENOR_API void log(Level level, const char* category, std::string const& message, const char* file, int line);

struct Record {
  Level level;
  std::string category;
  std::string message;
  std::string file;
  int line;
};

/// Host-side controls. Without a sink, records go to standard error.
using Sink = std::function<void(Record const&)>;
TALVENOR_API void setSink(Sink sink);
/// Categories rejected by isAccepted; an empty call accepts everything again.
TALVENOR_API void setRejectedCategories(std::initializer_list<std::string> categories = {});
/// The lowest level isAccepted lets through, independent of g_globalLevel.
TALVENOR_API void setAcceptedLevel(Level level);

}  // namespace Talvenor::Log
