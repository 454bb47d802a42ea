// talvenor-run end to end: the built host program loads the built plugin and
// runs the bundled model; bad input gives a message and a non-zero exit.

#include "support/TestSupport.h"

#include "app/Npy.h"

#include <cstring>
#include <fstream>
#include <unistd.h>
#include <filesystem>

namespace fs = std::filesystem;
using TalvenorRun::NpyArray;
using TalvenorRun::NpyType;

namespace {

/// Runs the program with the arguments, standard output and error together;
/// prefix, if given, is shell text put before it.
QuillmereTest::CommandResult runHost(std::string const& args, std::string const& prefix = {}) {
  return QuillmereTest::runCommand(prefix + TALVENOR_RUN_PATH + " " + args + " 2>&1");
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
  const auto result = runHost("--model " BUNDLED_MODEL_PATH " --input " + writeInput(input) + " --output-dir " +
                              dir.string());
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
  const auto result = runHost("--model " BUNDLED_MODEL_PATH " --output-name smoothed --output-dir " + dir.string());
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
  const auto result = runHost("--model " BUNDLED_MODEL_PATH " --input " + path + " --output-dir " + dir.string(), limit);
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
      {"--model " + (dir / "missing.onnx").string(), "model file not found"},
      {"--model " BUNDLED_MODEL_PATH " --input " + (dir / "none.npy").string(), "cannot open file"},
      {"--model " BUNDLED_MODEL_PATH " --input " + notNpy, "not a .npy file"},
      {"--model " BUNDLED_MODEL_PATH " --input " + wrongChannels, "prediction failed"},
      {"--model " BUNDLED_MODEL_PATH " --plugin " + (dir / "nothing.so").string(), "cannot load plugin"},
      {"--input x.npy", "--model is required"},
  };
  for (auto const& c : cases) {
    const auto result = runHost(c.args + " --output-dir " + dir.string());
    EXPECT_NE(result.exitCode, 0) << c.args;
    EXPECT_NE(result.output.find(c.message), std::string::npos) << c.args << "\n" << result.output;
  }
}
