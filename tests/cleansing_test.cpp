// Runtime messages lose the directories of the paths they mention; the string
// join puts words and lines back together.

#include "conversion/OnnxUtils.h"
#include "support/TestSupport.h"

#include <onnxruntime_cxx_api.h>

#include <string>
#include <unordered_set>
#include <vector>

using Talvenor::OnnxUtils::cleanseErrorMessage;
using Talvenor::OnnxUtils::joinStrings;

namespace {

// One message and its cleansed form; the name only labels a failure.
struct Cleansing {
  const char* name;
  std::string message;
  std::string expected;
};

// The rows pin down the rule: a run of text without whitespace that holds two or more slashes or
// backslashes loses everything up to the last of them, which comes out as a slash. "C:\net.onnx"
// has one separator and stays, while "/home/me/net.onnx" has three and is cut. A quote or label
// attached to the front goes with the directories, text after the last separator stays, and
// whitespace is kept exactly.
const std::vector<Cleansing> kCleansing = {
    {"empty", "", ""},
    {"no separators", "Invalid rank for input: x\nGot: 3  Expected: 4 ",
     "Invalid rank for input: x\nGot: 3  Expected: 4 "},
    {"one slash", "models/net.onnx", "models/net.onnx"},
    {"drive root", "C:\\net.onnx", "C:\\net.onnx"},
    {"leading slash", "/net.onnx", "/net.onnx"},
    {"windows path", "C:\\Users\\me\\models\\net.onnx", "<obfuscated-path>/net.onnx"},
    {"posix path", "/home/me/models/net.onnx", "<obfuscated-path>/net.onnx"},
    {"url", "https://example.org/models/net.onnx", "<obfuscated-path>/net.onnx"},
    {"mixed separators", "D:/models\\v2/net.onnx", "<obfuscated-path>/net.onnx"},
    {"trailing slash", "/home/me/models/", "<obfuscated-path>/"},
    {"trailing backslash", "models\\v2\\", "<obfuscated-path>/"},
    {"two slashes only", "//", "<obfuscated-path>/"},
    {"braces", "/a/b/{}.onnx", "<obfuscated-path>/{}.onnx"},
    {"format specs", "C:\\a\\{0}{:>10}}{", "<obfuscated-path>/{0}{:>10}}{"},
    {"quote before and after", "\"/home/me/net.onnx\"", "<obfuscated-path>/net.onnx\""},
    {"label and trailing comma", "path:/home/me/net.onnx,", "<obfuscated-path>/net.onnx,"},
    {"tab before", "at\t/home/me/net.onnx:", "<obfuscated-path>/net.onnx:"},
    {"several on a line", "Load /a/b/one.onnx and C:\\x\\y\\two.onnx failed",
     "Load <obfuscated-path>/one.onnx and <obfuscated-path>/two.onnx failed"},
    {"several lines", "first /a/b/c.onnx\nsecond D:\\e\\f\\g.onnx\nthird",
     "first <obfuscated-path>/c.onnx\nsecond <obfuscated-path>/g.onnx\nthird"},
    {"carriage return", "file /a/b/c.onnx\r\nnext line\r\n", "file <obfuscated-path>/c.onnx\r\nnext line\r\n"},
    {"blanks and empty lines", " lead\n\n  /a/b/c  \n", " lead\n\n  <obfuscated-path>/c  \n"},
};

}  // namespace

TEST(Cleansing, Table) {
  for (auto const& row : kCleansing) {
    // EXPECT_EQ lets the loop go on after a failure, so the trace has to tell which row it was.
    SCOPED_TRACE(row.name);
    EXPECT_EQ(cleanseErrorMessage(row.message), row.expected);
  }
}

// Applies the rule to a message written by the runtime itself, whose wording the table cannot fix.
TEST(Cleansing, RuntimeErrorLosesTheModelsDirectories) {
  // The fatal level keeps the expected load error out of the test's output.
  Ort::Env env(ORT_LOGGING_LEVEL_FATAL, "cleansing_test");
  try {
    Ort::Session session(env, "/nonexistent/quillmere/missing_model.onnx", Ort::SessionOptions{});
    FAIL() << "the session should not load";
  } catch (Ort::Exception const& e) {
    const std::string cleansed = cleanseErrorMessage(e.what());
    // Proves that the raw message named the directories; without it the next check would pass on a
    // message that held no path at all.
    EXPECT_NE(std::string(e.what()).find("/nonexistent/quillmere/"), std::string::npos);
    EXPECT_EQ(cleansed.find("/nonexistent"), std::string::npos) << cleansed;
    EXPECT_NE(cleansed.find("<obfuscated-path>/missing_model.onnx"), std::string::npos) << cleansed;
  }
}

// The separator goes between items only, and empty items count: two empty strings joined by a
// newline give one newline.
TEST(JoinStrings, Table) {
  const struct {
    std::vector<std::string> items;
    std::string separator;
    std::string expected;
  } cases[] = {
      {{}, ", ", ""},
      {{"one"}, ", ", "one"},
      {{"one", "two", "three"}, ", ", "one, two, three"},
      {{""}, ",", ""},
      {{"a", "", "b"}, "-", "a--b"},
      {{"", ""}, "\n", "\n"},
      {{"a", "b"}, "", "ab"},
      {{"line"}, "\n", "line"},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.items));
    EXPECT_EQ(joinStrings(c.items, c.separator), c.expected);
  }
}

// An unordered set has no order to write down, so the expected text comes from walking the same
// set object.
TEST(JoinStrings, SetsAreJoinedInIterationOrder) {
  const std::unordered_set<std::string> names{"CPUExecutionProvider", "CUDAExecutionProvider", "Other"};
  std::string expected;
  // Empty text marks the first item, which works because none of the names is empty.
  for (auto const& name : names) expected += (expected.empty() ? "" : ",") + name;
  EXPECT_EQ(joinStrings(names, ","), expected);
  EXPECT_EQ(joinStrings(std::unordered_set<std::string>{}, ","), "");
}
