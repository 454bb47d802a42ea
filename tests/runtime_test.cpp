// The runtime library is usable through the API version the plugin uses.

#include "conversion/OrtApiVersion.h"
#include "support/TestSupport.h"

#include <onnxruntime_cxx_api.h>

#include <array>
#include <string>

// The tests go from the bare C entry point up to a full inference on the CPU. GetApi returns null
// when the loaded library does not support the requested version, so the first test catches a
// header and library mismatch before the C++ wrappers are involved. The second feeds six floats
// through an identity model and expects values and shape back unchanged.
TEST(Runtime, ApiTableAndVersionAreAvailable) {
  const OrtApiBase* base = OrtGetApiBase();
  ASSERT_NE(base, nullptr);
  EXPECT_NE(base->GetApi(Talvenor::OnnxRuntime::detail::kOrtApiVersion), nullptr);
  const std::string version = base->GetVersionString();
  EXPECT_FALSE(version.empty());
  EXPECT_NE(version.find('.'), std::string::npos);
}

TEST(Runtime, TinyModelRunsOnCpu) {
  Ort::Env env(ORT_LOGGING_LEVEL_WARNING, "runtime_test");
  Ort::SessionOptions options;
  Ort::Session session(env, QuillmereTest::modelPath("identity_float.onnx").c_str(), options);

  std::array<float, 6> values{1.f, 2.f, 3.f, 4.f, 5.f, 6.f};
  std::array<int64_t, 4> shape{1, 3, 1, 2};
  auto memory = Ort::MemoryInfo::CreateCpu(OrtDeviceAllocator, OrtMemTypeCPU);
  // The tensor views values without copying them, so the array has to stay alive through Run. The
  // shape needs 1 * 3 * 1 * 2 = 6 elements, which is what the array holds.
  Ort::Value input = Ort::Value::CreateTensor<float>(memory, values.data(), values.size(), shape.data(), shape.size());
  const char* inNames[] = {"input"};
  const char* outNames[] = {"output"};
  auto outputs = session.Run(Ort::RunOptions{}, inNames, &input, 1, outNames, 1);
  ASSERT_EQ(outputs.size(), 1u);
  const float* out = outputs[0].GetTensorData<float>();
  for (size_t i = 0; i < values.size(); ++i) EXPECT_EQ(out[i], values[i]);
  EXPECT_EQ(outputs[0].GetTensorTypeAndShapeInfo().GetShape(), std::vector<int64_t>(shape.begin(), shape.end()));
}
