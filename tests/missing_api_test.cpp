// A runtime older than the plugin's API version is refused with a clear error,
// both by an engine built directly and by the plugin's init. The host program
// runs in a child process, with the old runtime found first on the library path.

#include "conversion/OrtApiVersion.h"
#include "support/TestSupport.h"

#include <string>

TEST(MissingApi, EngineAndInitRefuseARuntimeWithoutTheTable) {
  using QuillmereTest::shellQuoted;
  const std::string command = "LD_LIBRARY_PATH=" + shellQuoted(RUNTIME_WITHOUT_API_DIR) + " exec " +
                              shellQuoted(HOST_WITHOUT_API_PATH) + " " +
                              shellQuoted(QuillmereTest::modelPath("identity_float.onnx"));
  const QuillmereTest::CommandResult result = QuillmereTest::runCommand(command);

  ASSERT_EQ(result.exitCode, 0) << "the host program failed or crashed; it printed:\n" << result.output;
  const std::string refusal = "The loaded ONNX Runtime does not provide API version " +
                              std::to_string(Talvenor::OnnxRuntime::detail::kOrtApiVersion) +
                              "; a newer runtime is needed";
  EXPECT_EQ(result.output, "engine: " + refusal + "\ninit: " + refusal + "\n");
}
