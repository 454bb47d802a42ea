// The engine's cost over the bare runtime: predict() against Ort::Session::Run
// on the same model and input in the same process. The first pair is a small
// convolution, the second a tiny model where per-call overhead dominates.

#include "conversion/OrtApiVersion.h"
#include "engine/OnnxEngine.h"

#include <talvenor/core/Log.h>
#include <talvenor/ml/Engine.h>

#include <benchmark/benchmark.h>

#include <onnxruntime_cxx_api.h>

#include <array>
#include <string>
#include <vector>

using namespace Talvenor;

namespace {

const std::string kBlurModel = std::string(QUILLMERE_SOURCE_DIR) + "/host/app/models/blur3x3.onnx";
const std::string kTinyModel = std::string(QUILLMERE_TEST_MODELS_DIR) + "/identity_float.onnx";

struct Input {
  int width, height, channels;
};

// Wraps one single-slice float image in a set and files it under the key "input", the form in
// which predict() takes its data.
ML::DataItem makeItem(Input in) {
  auto image = TypedImage<float>::create(ImageDescriptor(PixelType::Float, in.width, in.height, 1, in.channels));
  // Values cycle from 0 to 254/255: index 254 gives about 0.996 and index 255 starts again at 0.
  for (uint64_t i = 0; i < image->size(); ++i) image->pointer()[i] = static_cast<float>(i % 255) / 255.0f;
  auto set = std::make_shared<SharedImageSet>();
  set->add(std::move(image));
  ML::DataItem item;
  item.set("input", set);
  return item;
}

// Building the engine and the item stays outside the loop, so only predict() and the release of
// its result are timed.
void engineBench(benchmark::State& state, std::string const& model, Input in) {
  Properties p;
  p.setParam(ML::EngineConfiguration::modelFileKey, model);
  OnnxRuntime::OnnxEngine engine(p);
  const ML::DataItem item = makeItem(in);
  for (auto _ : state) {
    ML::DataItem result = engine.predict(item);
    // An empty result ends the run with an error, so failed calls are not reported as fast
    // predictions.
    if (result.empty()) {
      state.SkipWithError("prediction failed");
      break;
    }
    benchmark::DoNotOptimize(result);
  }
}

// The same work with the runtime alone: planar input prepared once, outputs left as tensors.
void runtimeBench(benchmark::State& state, std::string const& model, Input in) {
  Ort::Env env(ORT_LOGGING_LEVEL_WARNING, "");
  Ort::SessionOptions options;
  options.SetGraphOptimizationLevel(ORT_ENABLE_BASIC);
  Ort::Session session(env, model.c_str(), options);
  Ort::AllocatorWithDefaultOptions allocator;
  // The returned name is owned by a temporary that is freed at the end of the statement. The
  // string keeps a copy, and inNames points into it during every run.
  const std::string inName = session.GetInputNameAllocated(0, allocator).get();
  const std::string outName = session.GetOutputNameAllocated(0, allocator).get();
  const char* inNames[] = {inName.c_str()};
  const char* outNames[] = {outName.c_str()};
  std::vector<float> values(static_cast<size_t>(in.width * in.height * in.channels));
  for (size_t i = 0; i < values.size(); ++i) values[i] = static_cast<float>(i % 255) / 255.0f;
  const std::array<int64_t, 4> shape{1, in.channels, in.height, in.width};
  auto memory = Ort::MemoryInfo::CreateCpu(OrtDeviceAllocator, OrtMemTypeCPU);
  for (auto _ : state) {
    // The tensor only views values, so making it anew in each iteration copies no input data.
    Ort::Value tensor = Ort::Value::CreateTensor<float>(memory, values.data(), values.size(), shape.data(), shape.size());
    // One input and one output are passed, so the model must need no further input. The outputs
    // are released within the iteration and count towards its time.
    auto outputs = session.Run(Ort::RunOptions{}, inNames, &tensor, 1, outNames, 1);
    benchmark::DoNotOptimize(outputs);
  }
}

constexpr Input kImage{256, 256, 3};
// Just 16 values, against 196608 in kImage, so the fixed cost of a call outweighs the arithmetic.
constexpr Input kTiny{4, 4, 1};

BENCHMARK_CAPTURE(engineBench, blur3x3_256x256x3, kBlurModel, kImage)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(runtimeBench, blur3x3_256x256x3, kBlurModel, kImage)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(engineBench, identity_4x4x1, kTinyModel, kTiny)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(runtimeBench, identity_4x4x1, kTinyModel, kTiny)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  Ort::InitApi(OrtGetApiBase()->GetApi(Talvenor::OnnxRuntime::detail::kOrtApiVersion));
  // Set before any engine exists, so less severe messages are already filtered when the timed
  // calls run.
  Log::g_globalLevel = static_cast<int>(Log::Level::Warning);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
