#pragma once

#include <talvenor/core/Log.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <mutex>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

namespace QuillmereTest {

/// Path of a model under tests/models.
std::string modelPath(std::string const& name);

/// Reads a whole file into a string; throws when it cannot.
std::string readFile(std::string const& path);

struct CommandResult {
  int exitCode;        ///< -1 when the command did not exit normally (a crash, a signal)
  std::string output;  ///< what the command wrote to its standard output
};

/// Runs a shell command and collects its standard output.
CommandResult runCommand(std::string const& command);

/// The text as one word of a shell command line, whatever it holds (blanks, quotes).
std::string shellQuoted(std::string const& text);

/// Captures every host log record while alive and restores the host logger's
/// defaults (sink, global level, filters) when it goes.
class LogCapture {
 public:
  using Entry = std::tuple<Talvenor::Log::Level, std::string, std::string>;

  explicit LogCapture(Talvenor::Log::Level globalLevel = Talvenor::Log::Level::Trace);
  ~LogCapture();
  LogCapture(LogCapture const&) = delete;
  LogCapture& operator=(LogCapture const&) = delete;

  std::vector<Talvenor::Log::Record> records() const;
  /// (level, category, text) of every record, optionally of one category only.
  std::vector<Entry> entries(std::string const& category = {}) const;
  void clear();

 private:
  mutable std::mutex m_mutex;
  std::vector<Talvenor::Log::Record> m_records;
};

}  // namespace QuillmereTest

namespace Talvenor::Log {
/// Failure messages name the level instead of dumping its bytes.
inline void PrintTo(Level level, std::ostream* out) {
  static const char* const names[] = {"Trace", "Debug", "Info", "Warning", "Error"};
  const auto index = static_cast<int>(level);
  if (index >= 0 && index < 5)
    *out << names[index];
  else
    *out << "Level(" << index << ")";
}
}  // namespace Talvenor::Log

/// Asserts that statement throws exactly type with exactly the message text.
#define EXPECT_THROW_MSG(statement, type, text)                              \
  do {                                                                       \
    try {                                                                    \
      statement;                                                             \
      ADD_FAILURE() << "Expected " #type " with message: " << (text);        \
    } catch (type const& e) {                                                \
      EXPECT_EQ(std::string(e.what()), std::string(text));                   \
    } catch (...) {                                                          \
      ADD_FAILURE() << "Expected " #type ", got another exception";          \
    }                                                                        \
  } while (false)
