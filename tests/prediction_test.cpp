// Predictions on real models: values, names and geometry end to end, and one
// exact error record with an empty result for every way a prediction fails.

#include "support/EngineTestSupport.h"
#include "support/RuntimeTexts.h"
#include "support/TestSupport.h"

#include "conversion/OnnxUtils.h"
#include "engine/OnnxEngine.h"
#include "engine/PredictionTesting.h"

#include <talvenor/ml/CudaDeviceManager.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <random>
#include <stdexcept>

using namespace Talvenor;
using QuillmereTest::LogCapture;
using QuillmereTest::modelPath;
namespace RuntimeText = QuillmereTest::RuntimeText;
using ::testing::AllOf;
using ::testing::ElementsAre;
using ::testing::FieldsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;

namespace {

using Entry = LogCapture::Entry;

// Each test builds an engine on a small model, hands it an item of generated images, and compares
// the result item and the log records of that call with exact expectations. Small helpers build
// images with predictable values and geometry and read the output pixels back. Simulated CUDA
// devices, the data logger and the two testing hooks are process-wide: a test sets them before the
// engine or prediction they should affect, and the fixture's TearDown resets them. Failing inputs
// come from a table run by a single test, and the last tests reload an engine whose earlier
// session must go on working.
Entry error(std::string text) { return {Log::Level::Error, "OnnxEngine", std::move(text)}; }

std::unique_ptr<OnnxRuntime::OnnxEngine> makeEngine(std::string const& model, bool forceCPU = false,
                                                    std::vector<std::string> outputNames = {}) {
  Properties p = QuillmereTest::engineSettings(modelPath(model), forceCPU);
  // With no names given the key stays unset, and a network with a single output then stores its
  // result under the default name, "Prediction".
  if (!outputNames.empty()) p.setParam(ML::EngineConfiguration::outputFieldNamesKey, outputNames);
  return std::make_unique<OnnxRuntime::OnnxEngine>(p);
}

/// A float image of w x h x slices pixels with c channels, values start, start + 1, ...
std::unique_ptr<MemImage> floatImage(int w, int h, int slices, int c, float start = 0.f) {
  auto image = TypedImage<float>::create(ImageDescriptor(PixelType::Float, w, h, slices, c));
  // size() counts every channel of every pixel: a 2 x 1 x 1 image with 3 channels and start 100
  // holds 100 to 105.
  for (uint64_t i = 0; i < image->size(); ++i) image->pointer()[i] = start + static_cast<float>(i);
  return image;
}

/// An image set whose image k has its own matrix, spacing, metric flag and modality.
std::shared_ptr<SharedImageSet> imageSet(std::vector<std::unique_ptr<MemImage>> images) {
  auto set = std::make_shared<SharedImageSet>();
  set->setName("reference");
  for (size_t k = 0; k < images.size(); ++k) {
    auto shared = std::make_shared<SharedImage>(std::shared_ptr<Image>(std::move(images[k])));
    Eigen::Matrix4d m = Eigen::Matrix4d::Identity();
    // Images 0, 1 and 2 get translations of 10, 20 and 30 and x spacings of 0.5, 1.5 and 2.5,
    // while metric flag and modality alternate. An output that took its geometry from the wrong
    // reference image would therefore differ.
    m(0, 3) = 10.0 * static_cast<double>(k + 1);
    shared->setMatrix(m);
    shared->setSpacing(Eigen::Vector3d(0.5 + static_cast<double>(k), 2.0, 3.0), k % 2 == 0);
    shared->setModality(k % 2 ? Data::Modality::MRI : Data::Modality::CT);
    set->add(shared);
  }
  return set;
}

// Takes the images as separate arguments because unique_ptrs cannot be moved out of an initializer
// list. The fold expression appends them in the order given.
template <typename... Images>
std::shared_ptr<SharedImageSet> imageSet(Images... images) {
  std::vector<std::unique_ptr<MemImage>> list;
  (list.push_back(std::move(images)), ...);
  return imageSet(std::move(list));
}

// A null set is passed on unchecked; the failure table uses that for its null reference case.
ML::DataItem itemWith(std::string const& name, std::shared_ptr<SharedImageSet> set) {
  ML::DataItem item;
  item.set(name, std::move(set));
  return item;
}

// Null stands both for an element of another kind and for one that holds no set, so tests assert
// on the result before they read pixels.
std::shared_ptr<SharedImageSet> resultSet(ML::DataItem const& result, std::string const& name) {
  auto const* element = dynamic_cast<ML::SISBasedElement const*>(result.get(name));
  return element ? element->sis() : nullptr;
}

// A null image or another pixel type gives an empty vector, so a comparison with non-empty
// expected values checks the pixel type as well.
template <typename T>
std::vector<T> values(MemImage const* image) {
  auto const* typed = dynamic_cast<TypedImage<T> const*>(image);
  if (!typed) return {};
  return std::vector<T>(typed->pointer(), typed->pointer() + typed->size());
}

class PredictionTest : public ::testing::Test {
 protected:
  // Runs after a failed assertion too, so a test that returns early leaves no device, logger or
  // hook behind for the next one.
  void TearDown() override {
    ML::CudaDeviceManager::instance().clearSimulatedDevices();
    ML::Engine::setDataLogger({});
    OnnxRuntime::detail::setRunOptionsObserverForTesting(nullptr);
    OnnxRuntime::detail::setCudaProviderAppendForTesting(nullptr);
  }

  /// Predicts and returns the result together with the engine's records of the call.
  std::pair<ML::DataItem, std::vector<Entry>> predict(OnnxRuntime::OnnxEngine& engine, ML::DataItem const& item) {
    // The capture starts only here, so records from building or reconfiguring the engine are not
    // among those returned.
    LogCapture capture;
    ML::DataItem result = engine.predict(item);
    return {std::move(result), capture.entries("OnnxEngine")};
  }
};

}  // namespace

TEST_F(PredictionTest, IdentityKeepsValuesAndCopiesReferenceGeometry) {
  auto engine = makeEngine("identity_float.onnx");
  // The starts 0, 100 and 200 give each image of the batch its own values, so images that swap
  // places would be noticed.
  auto input = imageSet(floatImage(2, 1, 1, 3, 0.f), floatImage(2, 1, 1, 3, 100.f), floatImage(2, 1, 1, 3, 200.f));
  int logged = 0;
  ML::Engine::setDataLogger([&](ML::Engine const&, ML::DataItem const&) { ++logged; });

  // The network calls its input 'input' while the item's field has another name: with a single
  // input, the two names need not match.
  auto [result, records] = predict(*engine, itemWith("any name", input));
  EXPECT_EQ(logged, 1);
  EXPECT_THAT(records, ElementsAre(Entry{Log::Level::Debug, "OnnxEngine", "Using CPU backend"},
                                   Entry{Log::Level::Trace, "OnnxEngine", "Starting prediction"},
                                   Entry{Log::Level::Debug, "OnnxEngine", "Input name 0: 'input'"},
                                   Entry{Log::Level::Debug, "OnnxEngine", "Output name 0: 'output'"},
                                   Entry{Log::Level::Trace, "OnnxEngine", "Running session"},
                                   Entry{Log::Level::Trace, "OnnxEngine", "Retrieving output tensors"},
                                   Entry{Log::Level::Trace, "OnnxEngine", "Prediction succeeded"}));

  ASSERT_EQ(result.fields(ML::ElementType::All), std::unordered_set<std::string>{"Prediction"});
  auto out = resultSet(result, ML::EngineConfiguration::p_defaultOutputName);
  ASSERT_TRUE(out);
  EXPECT_EQ(out->name(), "reference");
  ASSERT_EQ(out->size(), 3);
  for (int k = 0; k < 3; ++k) {
    EXPECT_EQ(values<float>(out->mem(k)), values<float>(input->mem(k))) << k;
    EXPECT_EQ(out->img(k)->descriptor().channels, 3);
    EXPECT_EQ(out->get(k)->matrix(), input->get(k)->matrix()) << k;
    EXPECT_EQ(out->img(k)->spacing(), input->img(k)->spacing()) << k;
    EXPECT_EQ(out->img(k)->isMetric(), input->img(k)->isMetric()) << k;
    EXPECT_EQ(out->get(k)->modality(), input->get(k)->modality()) << k;
  }
}

TEST_F(PredictionTest, SingleOutputTakesTheFirstConfiguredName) {
  // Two names for a network with one output: the second must leave no field in the result.
  auto engine = makeEngine("identity_float.onnx", false, {"labels", "unused"});
  auto [result, records] = predict(*engine, itemWith("image", imageSet(floatImage(2, 2, 1, 1))));
  EXPECT_EQ(result.fields(ML::ElementType::All), std::unordered_set<std::string>{"labels"});
}

TEST_F(PredictionTest, TwoInputsAreFoundByName) {
  auto engine = makeEngine("two_inputs.onnx");
  ML::DataItem item;
  item.set("a", imageSet(floatImage(2, 2, 1, 2, 1.f)));
  // Input a is stored as a plain set and b as an explicit element, so both ways of filling an item
  // are covered.
  item.set("b", std::make_shared<ML::SISBasedElement>(imageSet(floatImage(2, 2, 1, 2, 10.f))));
  auto [result, records] = predict(*engine, item);
  auto out = resultSet(result, "Prediction");
  ASSERT_TRUE(out) << ::testing::PrintToString(records);
  std::vector<float> expected;
  // Value i of a is 1 + i and of b is 10 + i, so the network's sum is 11 + 2i, from 11 to 25 over
  // the 2 x 2 pixels with 2 channels.
  for (int i = 0; i < 8; ++i) expected.push_back(11.f + 2.f * static_cast<float>(i));
  EXPECT_EQ(values<float>(out->mem(0)), expected);
}

TEST_F(PredictionTest, TwoOutputsKeepTheNetworksNames) {
  // The configured name is not used here, because with two outputs the result fields take the
  // names from the network.
  auto engine = makeEngine("two_outputs.onnx", false, {"ignored"});
  auto [result, records] = predict(*engine, itemWith("image", imageSet(floatImage(3, 1, 1, 2, 1.f))));
  EXPECT_EQ(result.fields(ML::ElementType::All), (std::unordered_set<std::string>{"same", "negated"}));
  ASSERT_TRUE(resultSet(result, "negated"));
  EXPECT_EQ(values<float>(resultSet(result, "negated")->mem(0)), (std::vector<float>{-1, -2, -3, -4, -5, -6}));
  EXPECT_EQ(values<float>(resultSet(result, "same")->mem(0)), (std::vector<float>{1, 2, 3, 4, 5, 6}));
}

TEST_F(PredictionTest, VolumesKeepTheirSlices) {
  auto engine = makeEngine("identity_float_5d.onnx");
  auto input = imageSet(floatImage(3, 2, 2, 2));
  auto [result, records] = predict(*engine, itemWith("volume", input));
  auto out = resultSet(result, "Prediction");
  ASSERT_TRUE(out) << ::testing::PrintToString(records);
  // Checked apart from the values, since these would also match if the slices had been folded into
  // another dimension.
  EXPECT_EQ(out->img(0)->slices(), 2);
  EXPECT_EQ(values<float>(out->mem(0)), values<float>(input->mem(0)));
}

TEST_F(PredictionTest, HalfAndBFloat16InputsAreConvertedFromFloatImages) {
  struct Case {
    const char* model;
    std::vector<float> expected;  // what the network's cast back to float gives
  };
  // 0.1 truncates to the half 0x2E66 and rounds to the bfloat16 0x3DCD; 70000 saturates in half.
  const std::vector<float> in{1.0f, -2.0f, 0.1f, 70000.0f};
  // The half 0x2E66 is 1638/16384 and the bfloat16 0x3DCD is 205/2048, which give the two
  // expansions of 0.1. The largest finite half is 65504. Near 70000 bfloat16 values lie 512 apart,
  // so the closest one is 137 * 512 = 70144.
  for (Case const& c : {Case{"half_input.onnx", {1.0f, -2.0f, 0.0999755859375f, 65504.0f}},
                        Case{"bfloat16_input.onnx", {1.0f, -2.0f, 0.10009765625f, 70144.0f}}}) {
    auto engine = makeEngine(c.model);
    auto image = TypedImage<float>::create(ImageDescriptor(PixelType::Float, 4, 1, 1, 1));
    std::copy(in.begin(), in.end(), image->pointer());
    auto [result, records] = predict(*engine, itemWith("image", imageSet(std::move(image))));
    auto out = resultSet(result, "Prediction");
    ASSERT_TRUE(out) << c.model << ::testing::PrintToString(records);
    EXPECT_EQ(values<float>(out->mem(0)), c.expected) << c.model;
  }
}

TEST_F(PredictionTest, Int64OutputsBecomeIntImages) {
  auto engine = makeEngine("int64_output.onnx");
  auto image = TypedImage<float>::create(ImageDescriptor(PixelType::Float, 3, 1, 1, 1));
  std::copy_n(std::vector<float>{3.7f, -2.5f, 40000.0f}.data(), 3, image->pointer());
  auto [result, records] = predict(*engine, itemWith("image", imageSet(std::move(image))));
  auto out = resultSet(result, "Prediction");
  ASSERT_TRUE(out) << ::testing::PrintToString(records);
  EXPECT_EQ(out->img(0)->type(), PixelType::Int);
  // Fractions are cut toward zero, so 3.7 gives 3 and -2.5 gives -2. The value 40000 does not fit
  // a signed 16-bit integer, so a narrower type on the way would show.
  EXPECT_EQ(values<int>(out->mem(0)), (std::vector<int>{3, -2, 40000}));
}

TEST_F(PredictionTest, EmptyOutputBatchGivesAnEmptySet) {
  auto engine = makeEngine("empty_batch.onnx");
  auto [result, records] = predict(*engine, itemWith("image", imageSet(floatImage(2, 2, 1, 1))));
  auto out = resultSet(result, "Prediction");
  ASSERT_TRUE(out) << ::testing::PrintToString(records);
  // A batch of zero images is a success: the field is there and holds a set of size 0, whereas a
  // failed prediction gives an item without fields.
  EXPECT_EQ(out->size(), 0);
}

namespace {

struct FailureCase {
  const char* label;
  const char* model;
  // A function and not a finished item, so the input is built only when its case runs.
  std::function<ML::DataItem()> item;
  ::testing::Matcher<std::string> text;  // a plain text must match exactly
};

// A set whose images live in a file that has gone, as a lazily loaded set's might.
class UnreadableImageSet : public SharedImageSet {
 public:
  // Asking for the number of images is enough to throw, which shows that an exception from the
  // input data ends in an error record and does not leave predict(). The path is there to be
  // shortened: the record keeps series.raw but not the directories before it.
  int size() const override { throw std::runtime_error("Cannot read /mnt/archive/study-7/series.raw"); }
};

std::vector<FailureCase> failureCases() {
  // Wraps the set explicitly, a null one included, so that a case can hold an element that exists
  // but has no set.
  auto sisElement = [](std::shared_ptr<SharedImageSet> set) {
    return std::static_pointer_cast<ML::DataElement>(std::make_shared<ML::SISBasedElement>(std::move(set)));
  };
  // The cases for two_inputs.onnx give "a" a valid set, so the reference image is found and the
  // failure comes from "b". In the last case two images go in and four come out, which leaves the
  // third and fourth without a reference image to take their geometry from.
  return {
      {"no image element", "identity_float.onnx",
       [=] {
         // The set itself is usable; only the kind of element differs from what itemWith stores,
         // and that alone leaves the engine without a reference image.
         ML::DataItem item;
         item.set("input", sisElement(imageSet(floatImage(2, 2, 1, 1))));
         return item;
       },
       "Could not assign the reference image"},
      {"empty reference set", "identity_float.onnx", [] { return itemWith("image", std::make_shared<SharedImageSet>()); },
       "Could not assign the reference image"},
      {"null reference set", "identity_float.onnx", [] { return itemWith("image", nullptr); },
       "Could not assign the reference image"},
      {"one input, two image-set elements", "identity_float.onnx",
       [=] {
         ML::DataItem item = itemWith("image", imageSet(floatImage(2, 2, 1, 1)));
         item.set("input", sisElement(imageSet(floatImage(2, 2, 1, 1))));
         return item;
       },
       "Element 'input' must be SISBasedElement"},
      {"empty input set", "two_inputs.onnx",
       [=] {
         ML::DataItem item = itemWith("a", imageSet(floatImage(2, 2, 1, 1)));
         item.set("b", sisElement(std::make_shared<SharedImageSet>()));
         return item;
       },
       "Failed to convert input images to tensor: Cannot convert empty image vector to ONNX tensor"},
      {"input element without a set", "two_inputs.onnx",
       [=] {
         ML::DataItem item = itemWith("a", imageSet(floatImage(2, 2, 1, 1)));
         item.set("b", sisElement(nullptr));
         return item;
       },
       "Element 'b' holds no image set"},
      {"64-bit integer input", "int64_input.onnx", [] { return itemWith("image", imageSet(floatImage(2, 2, 1, 1))); },
       "Failed to convert input images to tensor: Unsupported ONNX tensor element type: 7"},
      {"second output of one dimension", "flat_second_output.onnx",
       [] { return itemWith("image", imageSet(floatImage(2, 2, 1, 1))); },
       "Failed to convert output tensor: Not enough output dimensions"},
      {"sequence input", "sequence_input.onnx", [] { return itemWith("image", imageSet(floatImage(2, 2, 1, 1))); },
       "Input 'input' is not a tensor"},
      // The runtime's text names its source file by its full path.
      {"sequence output", "sequence_output.onnx", [] { return itemWith("image", imageSet(floatImage(2, 2, 1, 1))); },
       AllOf(StartsWith("Failed to convert output tensor: <obfuscated-path>/" + RuntimeText::kTensorTypeSource + ":"),
             HasSubstr(" Argument is not a tensor"))},
      {"input the runtime refuses", "fixed_shape.onnx", [] { return itemWith("image", imageSet(floatImage(2, 2, 1, 1))); },
       "Network prediction failed - Error thrown:\n" + RuntimeText::invalidDimension("input", 1, 1, 3)},
      {"image set that cannot be read", "identity_float.onnx",
       [] { return itemWith("image", std::make_shared<UnreadableImageSet>()); },
       "Network prediction failed - Error thrown:\nCannot read <obfuscated-path>/series.raw"},
      {"network without inputs", "no_inputs.onnx", [] { return itemWith("image", imageSet(floatImage(1, 1, 1, 1))); },
       "The network must have at least one input and one output"},
      {"output batch beyond the reference set", "double_batch.onnx",
       [] { return itemWith("image", imageSet(floatImage(2, 2, 1, 1), floatImage(2, 2, 1, 1))); },
       "Output 'output' holds 4 images but the reference image set only 2"},
  };
}

}  // namespace

TEST_F(PredictionTest, EveryFailureGivesOneRecordAndAnEmptyItem) {
  for (auto const& c : failureCases()) {
    // A new engine for each case, so that no failure can influence the next one.
    auto engine = makeEngine(c.model);
    auto [result, records] = predict(*engine, c.item());
    EXPECT_TRUE(result.empty()) << c.label;
    // Guards the call of back() below, which is undefined on an empty vector.
    ASSERT_FALSE(records.empty()) << c.label;
    EXPECT_THAT(records.back(), FieldsAre(Log::Level::Error, "OnnxEngine", c.text)) << c.label;
    int errors = 0;
    // Adds one for each record of level Error. Together with the check of the last record, this
    // demands that the only error is also the final record.
    for (auto const& r : records) errors += std::get<0>(r) == Log::Level::Error;
    EXPECT_EQ(errors, 1) << c.label;
  }
}

TEST_F(PredictionTest, MissingInputListsTheItemsFields) {
  auto engine = makeEngine("two_inputs.onnx");
  ML::DataItem item = itemWith("a", imageSet(floatImage(2, 2, 1, 1)));
  item.set("x", imageSet(floatImage(2, 2, 1, 1)));
  // Not an image element: the list names every field, whatever its kind.
  item.set("y", std::make_shared<ML::SISBasedElement>(imageSet(floatImage(2, 2, 1, 1))));
  auto [result, records] = predict(*engine, item);
  EXPECT_TRUE(result.empty());
  // The names come from an unordered set, so the expected list is joined from the same item
  // instead of assuming an order.
  const std::string fields = OnnxUtils::joinStrings(item.fields(ML::ElementType::All), ",");
  EXPECT_EQ(records.back(), error("Input data item does not contain expected element 'b'.The input elements were [" +
                                  fields + "]"));
}

TEST_F(PredictionTest, HalfSupportIsCheckedForAHeldDevice) {
  // Forcing the CPU keeps the device id, so the device's half support still decides.
  ML::CudaDeviceManager::instance().addSimulatedDevice({0, "8.6", false, false});
  // Both models get the same device, which supports neither format, so the text must follow the
  // type of the model's input.
  for (auto [model, text] : {std::pair{"half_input.onnx", "Model requires FP16 input but GPU does not support FP16 computation."},
                             std::pair{"bfloat16_input.onnx",
                                       "Model requires BFloat16 input but GPU does not support BFloat16 computation."}}) {
    auto engine = makeEngine(model, true);
    auto [result, records] = predict(*engine, itemWith("image", imageSet(floatImage(2, 2, 1, 1))));
    EXPECT_TRUE(result.empty()) << model;
    EXPECT_EQ(records.back(), error(text)) << model;
  }
  // The second device has the same id and capability and differs only in its two support flags, so
  // these alone explain why the prediction now succeeds.
  ML::CudaDeviceManager::instance().clearSimulatedDevices();
  ML::CudaDeviceManager::instance().addSimulatedDevice({0, "8.6", true, true});
  auto engine = makeEngine("half_input.onnx", true);
  auto [result, records] = predict(*engine, itemWith("image", imageSet(floatImage(2, 2, 1, 1))));
  EXPECT_FALSE(result.empty()) << ::testing::PrintToString(records);
}

namespace {
// The observer hook takes a plain function pointer, which cannot capture anything, so the entries
// are collected in a variable outside the tests. Each user clears it before predicting.
std::vector<std::string> seenArenaEntries;
void recordArenaEntry(Ort::RunOptions const& options) {
  // Reading entries back needs a newer API table than the plugin's.
  const OrtApi* api = OrtGetApiBase()->GetApi(ORT_API_VERSION);
  const char* value = api->GetRunConfigEntry(options, "memory.enable_memory_arena_shrinkage");
  seenArenaEntries.push_back(value ? value : "<none>");
}
}  // namespace

TEST_F(PredictionTest, RunOptionsShrinkNoArenaOnTheCpu) {
  OnnxRuntime::detail::setRunOptionsObserverForTesting(recordArenaEntry);
  seenArenaEntries.clear();
  auto cpu = makeEngine("identity_float.onnx");
  predict(*cpu, itemWith("image", imageSet(floatImage(2, 2, 1, 1))));
  ML::CudaDeviceManager::instance().addSimulatedDevice({0, "8.6", true, true});
  // A usable device is present this time and only the force-CPU setting keeps the engine off it.
  auto forced = makeEngine("identity_float.onnx", true);
  predict(*forced, itemWith("image", imageSet(floatImage(2, 2, 1, 1))));
  // Two entries, one for each prediction, also prove that the observer was called in both runs.
  EXPECT_THAT(seenArenaEntries, ElementsAre("<none>", "<none>"));
}

TEST_F(PredictionTest, RunOptionsShrinkTheHeldDevicesArena) {
  // The GPU session is made with the CPU provider behind the CUDA seam, so the
  // engine keeps device 0 and predicts as it would on the GPU.
  OnnxRuntime::detail::setCudaProviderAppendForTesting(QuillmereTest::appendCpuInsteadOfCuda);
  ML::CudaDeviceManager::instance().addSimulatedDevice({0, "8.6", true, true});
  OnnxRuntime::detail::setRunOptionsObserverForTesting(recordArenaEntry);
  seenArenaEntries.clear();
  // Has to follow the hook and the simulated device, because the constructor already chooses the
  // provider and creates the session.
  auto engine = makeEngine("identity_float.onnx");
  ASSERT_EQ(engine->provider(), ML::ExecutionProvider::CUDA);
  auto [result, records] = predict(*engine, itemWith("image", imageSet(floatImage(2, 2, 1, 1))));
  // The number after the colon is the id of the simulated device, 0. The observer sees the entry
  // although the run itself fails afterwards.
  EXPECT_THAT(seenArenaEntries, ElementsAre("gpu:0"));
  ASSERT_FALSE(records.empty());
  EXPECT_EQ(records.front(), (Entry{Log::Level::Debug, "OnnxEngine", "Using GPU backend"}));
  // The runtime itself read the entry: the CPU session behind the seam has no device arena to shrink.
  EXPECT_TRUE(result.empty());
  EXPECT_EQ(records.back(), error("Network prediction failed - Error thrown:\n" + RuntimeText::arenaShrinkRefused("gpu:0")));
}

namespace {
/// A copy of a test model under a fresh temporary name, for tests that remove it.
std::filesystem::path temporaryModelCopy(std::string const& model) {
  const std::filesystem::path copy = std::filesystem::temp_directory_path() /
                                     ("quillmere-kept-" + std::to_string(std::random_device{}()) + ".onnx");
  // Overwriting keeps a leftover copy that happens to bear the same random number from stopping
  // the test.
  std::filesystem::copy_file(modelPath(model), copy, std::filesystem::copy_options::overwrite_existing);
  return copy;
}

/// Predicts with a kept session of the negation model: the right values, no
/// arena entry for the runtime, and the record of the given backend first.
void expectKeptSessionPredicts(OnnxRuntime::OnnxEngine& engine, std::string const& backendRecord) {
  // Set only now, after the engine was built and reconfigured, so that exactly the prediction
  // below is recorded.
  OnnxRuntime::detail::setRunOptionsObserverForTesting(recordArenaEntry);
  seenArenaEntries.clear();
  LogCapture capture;
  const ML::DataItem result = engine.predict(itemWith("image", imageSet(floatImage(3, 1, 1, 1, 1.f))));
  const auto records = capture.entries("OnnxEngine");
  // Taken out before the checks, since a failed ASSERT returns from this function at once.
  OnnxRuntime::detail::setRunOptionsObserverForTesting(nullptr);
  EXPECT_THAT(seenArenaEntries, ElementsAre("<none>"));
  ASSERT_FALSE(records.empty());
  EXPECT_EQ(records.front(), (Entry{Log::Level::Debug, "OnnxEngine", backendRecord}));
  auto out = resultSet(result, "Prediction");
  ASSERT_TRUE(out) << ::testing::PrintToString(records);
  // The input holds 1, 2 and 3. Negated values prove that the negation model's session did the
  // work.
  EXPECT_EQ(values<float>(out->mem(0)), (std::vector<float>{-1, -2, -3}));
}
}  // namespace

TEST_F(PredictionTest, KeptGpuSessionsGoOnPredictingWithoutAnArenaEntry) {
  // Behind the seam the GPU session runs the CPU provider, which refuses an arena
  // entry; the entry is only given while the CUDA state and the settings still ask for it.
  OnnxRuntime::detail::setCudaProviderAppendForTesting(QuillmereTest::appendCpuInsteadOfCuda);
  ML::CudaDeviceManager::instance().addSimulatedDevice({0, "8.6", true, true});
  struct Case {
    const char* name;
    std::function<void(Properties&, std::filesystem::path const&)> change;
  };
  // The changes are functions because the second case needs the path of the temporary copy, which
  // is made anew in each round of the loop.
  const Case cases[] = {
      {"a failed reload clears the CUDA state",
       [](Properties& p, std::filesystem::path const&) {
         p.setParam(ML::EngineConfiguration::modelFileKey, modelPath("engine_unknown_operator.onnx"));
       }},
      {"force-CPU is turned on and the reload fails",
       [](Properties& p, std::filesystem::path const& model) {
         // Without the file the reload triggered by the setting must fail, so the session made for
         // the GPU is kept although the CPU is now asked for.
         std::filesystem::remove(model);
         p.setParam(ML::EngineConfiguration::forceCPUKey, true);
       }},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.name);
    const std::filesystem::path model = temporaryModelCopy("engine_negate.onnx");
    auto engine = std::make_unique<OnnxRuntime::OnnxEngine>(QuillmereTest::engineSettings(model.string(), false));
    ASSERT_EQ(engine->provider(), ML::ExecutionProvider::CUDA);
    Properties change;
    c.change(change, model);
    engine->configure(&change);
    // Cleans up after the first case. In the second the copy is already gone, and remove() then
    // just returns false.
    std::filesystem::remove(model);
    // After the failed reload provider() reports the CPU, while the backend record still names the
    // GPU: the one follows the engine's present state, the other the session that was kept.
    EXPECT_EQ(engine->provider(), ML::ExecutionProvider::CPU);
    expectKeptSessionPredicts(*engine, "Using GPU backend");
  }
}

TEST_F(PredictionTest, KeptCpuSessionOfACudaCandidateGoesOnPredicting) {
  // The provider is accepted behind the seam, so only the missing model makes the reload fail.
  OnnxRuntime::detail::setCudaProviderAppendForTesting(QuillmereTest::appendCpuInsteadOfCuda);
  ML::CudaDeviceManager::instance().addSimulatedDevice({0, "8.6", true, true});
  const std::filesystem::path model = temporaryModelCopy("engine_negate.onnx");
  // Forcing the CPU gives the engine a CPU session although a usable device is present.
  auto engine = std::make_unique<OnnxRuntime::OnnxEngine>(QuillmereTest::engineSettings(model.string(), true));
  std::filesystem::remove(model);

  Properties change;
  // Lifting the restriction makes the engine try a GPU session, for which it needs the model
  // again. This is the reverse of the test above: provider() now says CUDA while the kept session
  // runs on the CPU, so no arena entry may be given.
  change.setParam(ML::EngineConfiguration::forceCPUKey, false);
  engine->configure(&change);
  ASSERT_EQ(engine->provider(), ML::ExecutionProvider::CUDA);  // still a candidate, with its CPU session
  expectKeptSessionPredicts(*engine, "Using CPU backend");
}

TEST_F(PredictionTest, FailedReloadGoesOnPredictingWithThePreviousSession) {
  auto engine = makeEngine("engine_negate.onnx");
  Properties change;
  change.setParam(ML::EngineConfiguration::modelFileKey, modelPath("engine_unknown_operator.onnx"));
  // The failed reload does not throw; the prediction that follows has to show which session is in
  // use.
  engine->configure(&change);
  auto [result, records] = predict(*engine, itemWith("image", imageSet(floatImage(3, 1, 1, 1, 1.f))));
  auto out = resultSet(result, "Prediction");
  ASSERT_TRUE(out) << ::testing::PrintToString(records);
  // Negated input values can only come from the first model, as the second one never loaded.
  EXPECT_EQ(values<float>(out->mem(0)), (std::vector<float>{-1, -2, -3}));
}
