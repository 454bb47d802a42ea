/*
 * Filters log records and delivers them to a sink, or to stderr when none is set. log() applies no
 * filter of its own, so level and category count only where the caller asks isAccepted() first.
 * Filter and sink have separate locks, so a slow sink does not hold up the category test.
 */
#include <talvenor/core/Log.h>

#include <cstdio>
#include <mutex>
#include <shared_mutex>
#include <unordered_set>

namespace Talvenor::Log {

// isAccepted() does not read this level; it tests acceptedLevel.
std::atomic<int> g_globalLevel{static_cast<int>(Level::Info)};

namespace {

const char* levelName(Level level) {
  switch (level) {
    case Level::Trace: return "TRACE";
    case Level::Debug: return "DEBUG";
    case Level::Info: return "INFO";
    case Level::Warning: return "WARNING";
    case Level::Error: return "ERROR";
  }
  return "?";
}

struct State {
  std::shared_mutex filterMutex;
  std::unordered_set<std::string> rejected;
  std::atomic<int> acceptedLevel{static_cast<int>(Level::Trace)};
  std::mutex sinkMutex;
  Sink sink;
};

State& state() {
  static State s;
  return s;
}

}  // namespace

bool isAccepted(Level level, const char* category) {
  State& s = state();
  // The atomic level is tested first, so records below it never take the filter lock.
  if (static_cast<int>(level) < s.acceptedLevel.load()) return false;
  std::shared_lock lock(s.filterMutex);
  return s.rejected.empty() || s.rejected.count(category ? category : "") == 0;
}

void log(Level level, const char* category, std::string const& message, const char* file, int line) {
  State& s = state();
  Record record{level, category ? category : "", message, file ? file : "", line};
  // Held while the sink runs, so records arrive one at a time. A sink must not call log() or
  // setSink(), which take this non-recursive mutex again.
  std::lock_guard lock(s.sinkMutex);
  if (s.sink) {
    s.sink(record);
    return;
  }
  std::fprintf(stderr, "[%s] %s: %s\n", levelName(level), record.category.c_str(), message.c_str());
}

void setSink(Sink sink) {
  State& s = state();
  std::lock_guard lock(s.sinkMutex);
  s.sink = std::move(sink);
}

void setRejectedCategories(std::initializer_list<std::string> categories) {
  State& s = state();
  std::unique_lock lock(s.filterMutex);
  s.rejected = categories;
}

void setAcceptedLevel(Level level) { state().acceptedLevel = static_cast<int>(level); }

}  // namespace Talvenor::Log
