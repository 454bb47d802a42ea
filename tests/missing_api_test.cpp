// A runtime older than the plugin's API version is refused with a clear error,
// both by an engine built directly and by the plugin's init. The host program
// runs in a child process, with the old runtime found first on the library path.

#include "support/TestSupport.h"

#include <array>
#include <cstdio>
#include <string>

#include <sys/wait.h>

TEST(MissingApi, EngineAndInitRefuseARuntimeWithoutTheTable) {
  const std::string command = std::string("LD_LIBRARY_PATH=") + RUNTIME_WITHOUT_API_DIR + " exec " +
                              HOST_WITHOUT_API_PATH + " " + QuillmereTest::modelPath("identity_float.onnx");
  FILE* pipe = popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string output;
  std::array<char, 512> chunk{};
  while (size_t n = fread(chunk.data(), 1, chunk.size(), pipe)) output.append(chunk.data(), n);
  const int status = pclose(pipe);

  ASSERT_TRUE(WIFEXITED(status)) << "the host program crashed; it printed:\n" << output;
  EXPECT_EQ(WEXITSTATUS(status), 0);
  const std::string refusal = "The loaded ONNX Runtime does not provide API version 22; a newer runtime is needed";
  EXPECT_EQ(output, "engine: " + refusal + "\ninit: " + refusal + "\n");
}
