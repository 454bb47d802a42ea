// talvenor-run end to end: the built host program loads the built plugin and
// runs the bundled model; bad input gives a message and a non-zero exit.

#include "support/TestSupport.h"

#include "app/Npy.h"

#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>

#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;
using TalvenorRun::NpyArray;
using TalvenorRun::NpyType;
using QuillmereTest::shellQuoted;

namespace {

/// Runs the program with the arguments (quoted by the caller), standard output
/// and error together; prefix, if given, is shell text put before it.
QuillmereTest::CommandResult runHost(std::string const& args, std::string const& prefix = {}) {
  return QuillmereTest::runCommand(prefix + shellQuoted(TALVENOR_RUN_PATH) + " " + args + " 2>&1");
}

const std::string bundledModel = shellQuoted(BUNDLED_MODEL_PATH);

/// The program's arguments for the bundled model, an output folder and optionally an input.
std::string modelArgs(fs::path const& outputDir, std::string const& input = {}) {
  return "--model " + bundledModel + (input.empty() ? "" : " --input " + shellQuoted(input)) + " --output-dir " +
         shellQuoted(outputDir.string());
}

class HostProgramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = fs::temp_directory_path() / ("talvenor-run-" + std::to_string(::getpid()) + "-" +
                                       ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(dir);
  }
  void TearDown() override { fs::remove_all(dir); }

  std::string writeInput(NpyArray const& a, std::string const& name = "in.npy") {
    const auto path = (dir / name).string();
    TalvenorRun::writeNpy(path, a);
    return path;
  }

  fs::path dir;
};

NpyArray floatImage(int h, int w, int c) {
  NpyArray a;
  a.type = NpyType::Float32;
  a.shape = {h, w, c};
  std::vector<float> v(static_cast<size_t>(h * w * c));
  for (size_t i = 0; i < v.size(); ++i) v[i] = static_cast<float>((i * 37) % 101) / 10.0f;
  a.bytes.resize(v.size() * 4);
  std::memcpy(a.bytes.data(), v.data(), a.bytes.size());
  return a;
}

const float* floats(NpyArray const& a) { return reinterpret_cast<const float*>(a.bytes.data()); }

}  // namespace

TEST_F(HostProgramTest, BlursAnImageWithTheBundledModel) {
  const int h = 5, w = 4, c = 3;
  const NpyArray input = floatImage(h, w, c);
  const auto result = runHost(modelArgs(dir, writeInput(input)));
  ASSERT_EQ(result.exitCode, 0) << result.output;
  EXPECT_NE(result.output.find("provider: CPU"), std::string::npos) << result.output;
  EXPECT_NE(result.output.find("output 'Prediction': 1 image(s)"), std::string::npos) << result.output;

  const NpyArray out = TalvenorRun::readNpy((dir / "Prediction_0.npy").string());
  ASSERT_EQ(out.type, NpyType::Float32);
  ASSERT_EQ(out.shape, (std::vector<int64_t>{h, w, c}));
  // A 3x3 mean of each channel with zero padding, computed in interleaved order.
  const float* in = floats(input);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      for (int ch = 0; ch < c; ++ch) {
        double sum = 0;
        for (int dy = -1; dy <= 1; ++dy)
          for (int dx = -1; dx <= 1; ++dx)
            if (y + dy >= 0 && y + dy < h && x + dx >= 0 && x + dx < w) sum += in[((y + dy) * w + x + dx) * c + ch];
        EXPECT_NEAR(floats(out)[(y * w + x) * c + ch], sum / 9.0, 1e-5) << y << "," << x << "," << ch;
      }
}

TEST_F(HostProgramTest, GeneratesAnImageWhenNoneIsGiven) {
  const auto result = runHost(modelArgs(dir) + " --output-name smoothed");
  ASSERT_EQ(result.exitCode, 0) << result.output;
  const NpyArray out = TalvenorRun::readNpy((dir / "smoothed_0.npy").string());
  EXPECT_EQ(out.shape, (std::vector<int64_t>{24, 32, 3}));
}

TEST_F(HostProgramTest, DeclaredSizeIsCheckedAgainstTheFileBeforeAllocating) {
  // A header of 4 GiB over no data at all. The program must refuse it without
  // first allocating that much: under a 1.5 GB address-space limit it would die
  // of std::bad_alloc. The sanitizer's shadow memory does not fit such a limit.
  const std::string header = "{'descr': '<f4', 'fortran_order': False, 'shape': (1024, 1024, 1024), }";
  std::string file = std::string("\x93NUMPY\x01\x00", 8);
  file += static_cast<char>(header.size() + 1);
  file += '\0';
  file += header + "\n";
  const std::string path = (dir / "huge.npy").string();
  { std::ofstream(path, std::ios::binary) << file; }

#if defined(__SANITIZE_ADDRESS__)
  const std::string limit;
#else
  const std::string limit = "ulimit -v 1500000 && exec ";
#endif
  const auto result = runHost(modelArgs(dir, path), limit);
  EXPECT_NE(result.exitCode, 0);
  EXPECT_NE(result.output.find(path + ": file is shorter than its shape says"), std::string::npos) << result.output;
}

TEST_F(HostProgramTest, BadInputGivesAMessageAndNonZeroExit) {
  const std::string wrongChannels = writeInput(floatImage(4, 4, 1), "gray.npy");
  const std::string notNpy = (dir / "text.npy").string();
  { std::ofstream(notNpy) << "hello"; }
  struct Case {
    std::string args;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"--model " + shellQuoted((dir / "missing.onnx").string()), "model file not found"},
      {"--model " + bundledModel + " --input " + shellQuoted((dir / "none.npy").string()), "cannot open file"},
      {"--model " + bundledModel + " --input " + shellQuoted(notNpy), "not a .npy file"},
      {"--model " + bundledModel + " --input " + shellQuoted(wrongChannels), "prediction failed"},
      {"--model " + bundledModel + " --plugin " + shellQuoted((dir / "nothing.so").string()), "cannot load plugin"},
      {"--input x.npy", "--model is required"},
  };
  for (auto const& c : cases) {
    const auto result = runHost(c.args + " --output-dir " + shellQuoted(dir.string()));
    EXPECT_NE(result.exitCode, 0) << c.args;
    EXPECT_NE(result.output.find(c.message), std::string::npos) << c.args << "\n" << result.output;
  }
}

TEST_F(HostProgramTest, InputThatIsNotARegularFileIsRefusedWithoutWaiting) {
  // A FIFO that nobody writes would block the program in its open; a pipe with
  // a writer has no size to check the header against.
  const std::string fifo = (dir / "fifo.npy").string();
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string image = writeInput(floatImage(4, 4, 3));
  struct Case {
    const char* input;
    std::string prefix;
    std::string named;
  };
  const std::vector<Case> cases = {
      {"a FIFO without a writer", "", fifo},
      {"a pipe with a writer", "cat " + shellQuoted(image) + " | ", "/dev/stdin"},
      {"a folder", "", dir.string()},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.input);
    const auto result = runHost(modelArgs(dir, c.named), c.prefix + "timeout -k 5 20 ");
    EXPECT_EQ(result.exitCode, 1) << result.output;  // timeout's 124 when it hung
    EXPECT_NE(result.output.find(c.named + ": not a regular file"), std::string::npos) << result.output;
  }
}

TEST_F(HostProgramTest, FailedWriteKeepsThePreviousOutputAndLeavesNoTemporary) {
  const std::string previous = "the previous prediction";
  { std::ofstream(dir / "Prediction_0.npy", std::ios::binary) << previous; }
  const std::string input = writeInput(floatImage(128, 128, 3));  // 192 KiB of output
  auto files = [&] {
    std::set<std::string> names;
    for (auto const& entry : fs::directory_iterator(dir)) names.insert(entry.path().filename().string());
    return names;
  };
  const std::set<std::string> before = files();

  // A file size limit of at most 64 KiB makes the write fail as a full disk
  // does; with SIGXFSZ ignored the write returns an error instead of killing.
  const auto failed = runHost(modelArgs(dir, input), "trap '' XFSZ; ulimit -f 64; exec ");
  EXPECT_EQ(failed.exitCode, 1) << failed.output;
  EXPECT_NE(failed.output.find("Prediction_0.npy: write failed"), std::string::npos) << failed.output;
  const std::string kept = QuillmereTest::readFile((dir / "Prediction_0.npy").string());
  EXPECT_TRUE(kept == previous) << "the previous output became " << kept.size() << " other bytes";
  EXPECT_EQ(files(), before);

  // Without the limit the new output replaces the previous one.
  const auto replaced = runHost(modelArgs(dir, input));
  ASSERT_EQ(replaced.exitCode, 0) << replaced.output;
  EXPECT_EQ(TalvenorRun::readNpy((dir / "Prediction_0.npy").string()).shape, (std::vector<int64_t>{128, 128, 3}));
  EXPECT_EQ(files(), before);
}
