/*
 * Provider functions here share the signature of the CUDA append call, so a test can swap them in,
 * and a text check finds words that still look like paths.
 */
#include "support/EngineTestSupport.h"

#include <cpu_provider_factory.h>

#include <sstream>

namespace QuillmereTest {

OrtStatus* appendCpuInsteadOfCuda(OrtSessionOptions* options, int /*deviceId*/) {
  return OrtSessionOptionsAppendExecutionProvider_CPU(options, 1);
}

OrtStatus* appendOptionsThatFailSessions(OrtSessionOptions* options, int deviceId) {
  if (OrtStatus* status = appendCpuInsteadOfCuda(options, deviceId)) return status;
  return Ort::GetApi().AddSessionConfigEntry(options, "session.load_model_format", "ORT");
}

bool holdsDirectories(std::string const& text) {
  std::istringstream words(text);
  std::string word;
  while (words >> word) {
    // Counted afresh for each word: "dir/m.onnx" has one separator and passes, "/dir/m.onnx" has
    // two and is reported.
    std::size_t separators = 0;
    for (char c : word) separators += (c == '/' || c == '\\') ? 1 : 0;
    if (separators >= 2) return true;
  }
  return false;
}

}  // namespace QuillmereTest
