/*
 * These helpers cover files, shell commands and logging, and a static initializer sets up the
 * runtime's C++ wrappers ahead of the tests. A LogCapture makes itself the logger's sink and
 * gathers records under its mutex. Its destructor restores fixed defaults, not the settings it
 * found, so only one capture should be alive at a time.
 */
#include "support/TestSupport.h"

#include "conversion/OrtApiVersion.h"

#include <onnxruntime_cxx_api.h>

#include <array>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include <sys/wait.h>

namespace QuillmereTest {

namespace {

// The test programs make runtime calls of their own, through the same API version as the plugin.
const bool ortApiReady = [] {
  Ort::InitApi(OrtGetApiBase()->GetApi(Talvenor::OnnxRuntime::detail::kOrtApiVersion));
  return true;
}();

}  // namespace

std::string modelPath(std::string const& name) { return std::string(QUILLMERE_TEST_MODELS_DIR) + "/" + name; }

std::string readFile(std::string const& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("Cannot read " + path);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

CommandResult runCommand(std::string const& command) {
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return {-1, "popen failed"};
  std::string output;
  std::array<char, 4096> chunk{};
  while (size_t n = fread(chunk.data(), 1, chunk.size(), pipe)) output.append(chunk.data(), n);
  // The loop above has read to end of file, so the command cannot block on a full pipe while
  // pclose waits for it. An exit with 3 gives 3; a death by signal gives -1.
  const int status = pclose(pipe);
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, output};
}

std::string shellQuoted(std::string const& text) {
  std::string quoted = "'";
  // A single quote cannot be escaped inside single quotes, so it closes the word, adds an escaped
  // quote and reopens: it's becomes 'it'\''s'.
  for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

LogCapture::LogCapture(Talvenor::Log::Level globalLevel) {
  Talvenor::Log::g_globalLevel = static_cast<int>(globalLevel);
  // The sink holds this, so the object must stay at its address until the destructor removes the
  // sink.
  Talvenor::Log::setSink([this](Talvenor::Log::Record const& r) {
    std::lock_guard lock(m_mutex);
    m_records.push_back(r);
  });
}

LogCapture::~LogCapture() {
  Talvenor::Log::setSink({});
  Talvenor::Log::setRejectedCategories();
  Talvenor::Log::setAcceptedLevel(Talvenor::Log::Level::Trace);
  Talvenor::Log::g_globalLevel = static_cast<int>(Talvenor::Log::Level::Info);
}

std::vector<Talvenor::Log::Record> LogCapture::records() const {
  std::lock_guard lock(m_mutex);
  return m_records;
}

std::vector<LogCapture::Entry> LogCapture::entries(std::string const& category) const {
  std::vector<Entry> out;
  // records() returns a copy made under the lock, so this loop runs unlocked and must not take
  // m_mutex around the call.
  for (auto const& r : records())
    if (category.empty() || r.category == category) out.emplace_back(r.level, r.category, r.message);
  return out;
}

void LogCapture::clear() {
  std::lock_guard lock(m_mutex);
  m_records.clear();
}

}  // namespace QuillmereTest
