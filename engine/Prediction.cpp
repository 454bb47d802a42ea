// One prediction: the item's image sets in, one image set per network output out.

#include "engine/OnnxEngine.h"

#include "conversion/OnnxUtils.h"
#include "engine/LogRecord.h"
#include "engine/PredictionTesting.h"

#include <talvenor/ml/CudaDeviceManager.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <unordered_set>
#include <vector>

namespace Talvenor::OnnxRuntime {

namespace {

// Turns the item's image sets into input tensors, runs the installed session once and wraps each
// output tensor in an image set modelled on a reference set taken from the item. The names and
// element types come from the session itself, so they are queried before any image is converted.
// Input tensors are built one network input at a time, and outputs are converted back only after
// the run has returned. Failures found on the way go through one helper, which logs an error and
// hands back an empty item, so results are never partial.
constexpr const char* kCategory = "OnnxEngine";

// The observer exists in the tests' flavour of this file only, so a shipped
// prediction does not look for one.
#ifdef QUILLMERE_TEST_HOOKS
std::atomic<detail::RunOptionsObserver> runOptionsObserver{nullptr};
#endif

/// The item's elements that are a T, each once; the set's order is its own.
template <typename T>
std::unordered_set<T*> elementsOfType(ML::DataItem const& item) {
  // A set, so an element stored under two field names counts once; the single-input case in
  // predict depends on that count.
  std::unordered_set<T*> found;
  for (auto const& entry : item.elements())
    if (auto* element = dynamic_cast<T*>(entry.second.get())) found.insert(element);
  return found;
}

// The pointers borrow the strings' storage, so names must outlive them and stay unchanged. That is
// why predict calls this only once both name lists are complete.
std::vector<const char*> cStringPointers(std::vector<std::string> const& names) {
  std::vector<const char*> pointers;
  if (!names.empty()) pointers.reserve(names.size());
  for (auto const& name : names) pointers.push_back(name.c_str());
  return pointers;
}

ML::DataItem emptyItem() { return ML::DataItem(ML::DataItem::Map{}); }

/// Logs why the prediction stopped and gives the empty result.
ML::DataItem fail(std::string const& text) {
  QUILLMERE_LOG(Log::Level::Error, kCategory, text);
  return emptyItem();
}

// Exception text from the runtime may hold paths, so it is cleansed here; fail logs its text as
// given.
ML::DataItem failWith(const char* prefix, std::exception const& e) {
  return fail(prefix + OnnxUtils::cleanseErrorMessage(e.what()));
}

}  // namespace

#ifdef QUILLMERE_TEST_HOOKS
namespace detail {

// Returns the previous observer so that a test can put it back; null turns observing off.
RunOptionsObserver setRunOptionsObserverForTesting(RunOptionsObserver observer) {
  return runOptionsObserver.exchange(observer);
}

}  // namespace detail
#endif

ML::DataItem OnnxEngine::predict(ML::DataItem const& item) {
  if (!session) return fail("Invalid session");
  logInputToDataLogger(item);
  // The installed session's backend, which a failed reload may leave behind the settings.
  QUILLMERE_LOG(Log::Level::Debug, kCategory, (sessionCudaDevice ? "Using GPU backend" : "Using CPU backend"));

  try {
    QUILLMERE_LOG(Log::Level::Trace, kCategory, "Starting prediction");
    Ort::AllocatorWithDefaultOptions allocator;
    const Ort::MemoryInfo memoryInfo = Ort::MemoryInfo::CreateCpu(OrtDeviceAllocator, OrtMemTypeCPU);

    const size_t inputCount = session->GetInputCount();
    const size_t outputCount = session->GetOutputCount();
    if (inputCount == 0 || outputCount == 0) return fail("The network must have at least one input and one output");

    std::vector<std::string> inputNames;
    std::vector<std::string> outputNames;
    for (size_t i = 0; i < inputCount; ++i) {
      // The runtime's string is freed at the end of this statement, so the name is copied into the
      // vector first.
      inputNames.emplace_back(session->GetInputNameAllocated(i, allocator).get());
      QUILLMERE_LOG(Log::Level::Debug, kCategory, "Input name " << i << ": '" << inputNames.back() << "'");
    }
    for (size_t j = 0; j < outputCount; ++j) {
      outputNames.emplace_back(session->GetOutputNameAllocated(j, allocator).get());
      QUILLMERE_LOG(Log::Level::Debug, kCategory, "Output name " << j << ": '" << outputNames.back() << "'");
    }

    // Borrowed: the item keeps the reference set alive for the whole call.
    SharedImageSet* referenceSet = nullptr;
    {
      const auto imageElements = elementsOfType<ML::ImageElement>(item);
      // With several image elements, whichever the set yields first becomes the reference.
      if (!imageElements.empty()) referenceSet = (*imageElements.begin())->sis().get();
      if (!referenceSet || referenceSet->size() == 0) return fail("Could not assign the reference image");
    }

    // Declared in this order so the run inputs and outputs go before the buffers they view.
    std::vector<OnnxUtils::OnnxTensorData> tensorHolders;
    std::vector<Ort::Value> runInputs;
    tensorHolders.reserve(inputCount);
    runInputs.reserve(inputCount);
    for (size_t i = 0; i < inputCount; ++i) {
      std::string const& name = inputNames[i];
      ML::SISBasedElement const* element = nullptr;
      if (inputCount == 1) {
        // With one network input the field name does not matter: the item's sole image-set element
        // is taken. None, or two distinct ones, leaves element null and ends in the error below.
        const auto candidates = elementsOfType<ML::SISBasedElement>(item);
        if (candidates.size() == 1) element = *candidates.begin();
      } else {
        if (!item.contains(name))
          return fail("Input data item does not contain expected element '" + name + "'." +
                      "The input elements were [" +
                      OnnxUtils::joinStrings(item.fields(static_cast<ML::ElementType>(5)), ",") + "]");
        // Null when the field holds another kind of element, which the check below reports.
        element = dynamic_cast<ML::SISBasedElement const*>(item.get(name));
      }
      if (!element) return fail("Element '" + name + "' must be SISBasedElement");
      // Holds a share of the set while its images are being converted.
      const std::shared_ptr<SharedImageSet> set = element->sis();
      if (!set) return fail("Element '" + name + "' holds no image set");

      ONNXTensorElementDataType elementType = ONNX_TENSOR_ELEMENT_DATA_TYPE_UNDEFINED;
      {
        const Ort::TypeInfo typeInfo = session->GetInputTypeInfo(i);
        // Points into typeInfo and is not released separately, so the element type is copied out
        // before this block ends. It stays null for an input that is not a tensor, such as a
        // sequence or map.
        const OrtTensorTypeAndShapeInfo* tensorInfo = nullptr;
        Ort::ThrowOnError(Ort::GetApi().CastTypeInfoToTensorInfo(typeInfo, &tensorInfo));
        if (!tensorInfo) return fail("Input '" + name + "' is not a tensor");
        Ort::ThrowOnError(Ort::GetApi().GetTensorElementType(tensorInfo, &elementType));
      }
      if (cudaDevice) {
        auto const& devices = ML::CudaDeviceManager::instance();
        if (elementType == ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT16 && !devices.supportsFP16(*cudaDevice))
          return fail("Model requires FP16 input but GPU does not support FP16 computation.");
        if (elementType == ONNX_TENSOR_ELEMENT_DATA_TYPE_BFLOAT16 && !devices.supportsBFloat16(*cudaDevice))
          return fail("Model requires BFloat16 input but GPU does not support BFloat16 computation.");
      }

      std::vector<MemImage const*> images;
      images.reserve(static_cast<size_t>(std::max(set->size(), 0)));
      for (int k = 0; k < set->size(); ++k) images.push_back(set->mem(k));
      // Caught here rather than by the outer handler, so the record says that an input conversion
      // failed and not the run.
      try {
        tensorHolders.push_back(OnnxUtils::typedImagesToOnnxTensor(images, static_cast<int>(elementType), memoryInfo));
        // Only the tensor handle moves out; its holder stays in tensorHolders and keeps the buffer
        // alive through the run.
        runInputs.push_back(std::move(*tensorHolders.back().value));
      } catch (std::exception const& e) {
        return failWith("Failed to convert input images to tensor: ", e);
      }
    }

    QUILLMERE_LOG(Log::Level::Trace, kCategory, "Running session");
    Ort::RunOptions runOptions;
    // Only for a GPU session: the runtime refuses the entry for a device the
    // session has no arena on, such as a CPU session kept by a failed reload.
    if (cudaDevice && !p_forceCPU && sessionCudaDevice)
      runOptions.AddConfigEntry("memory.enable_memory_arena_shrinkage", ("gpu:" + std::to_string(*cudaDevice)).c_str());
#ifdef QUILLMERE_TEST_HOOKS
    // Loaded once, so the pointer tested is the pointer called even if another thread swaps the
    // observer in between.
    if (const detail::RunOptionsObserver observer = runOptionsObserver.load(std::memory_order_relaxed))
      observer(runOptions);
#endif

    const auto inputNamePointers = cStringPointers(inputNames);
    const auto outputNamePointers = cStringPointers(outputNames);
    // Names and values are matched by position: entry i of the input names belongs to
    // runInputs[i], and outputs come back in the order of outputNames.
    const std::vector<Ort::Value> outputs = session->Run(runOptions, inputNamePointers.data(), runInputs.data(),
                                                         inputCount, outputNamePointers.data(), outputCount);

    QUILLMERE_LOG(Log::Level::Trace, kCategory, "Retrieving output tensors");
    ML::DataItem result(ML::DataItem::Map{});
    for (size_t j = 0; j < outputs.size(); ++j) {
      // A separate clone for each output, so the images of one output do not end up in another's
      // set.
      std::unique_ptr<SharedImageSet> clone = referenceSet->clone(Flags<SharedImageSet::CloneOptions>(1));
      std::vector<std::unique_ptr<MemImage>> images;
      try {
        // One image per batch entry: an output of shape 2x3x64x64 gives two 64x64 images of three
        // channels. A failure here also discards the outputs already converted.
        images = OnnxUtils::onnxTensorToTypedImages(outputs[j]);
      } catch (std::exception const& e) {
        return failWith("Failed to convert output tensor: ", e);
      }
      // Every output image takes the geometry of the reference image of its index.
      if (images.size() > static_cast<size_t>(referenceSet->size()))
        return fail("Output '" + outputNames[j] + "' holds " + std::to_string(images.size()) +
                    " images but the reference image set only " + std::to_string(referenceSet->size()));
      // Fewer images than references are accepted: one image against a set of two takes the
      // geometry of index 0, while three would have been refused above.
      for (size_t k = 0; k < images.size(); ++k) {
        const int index = static_cast<int>(k);
        auto image = std::make_shared<SharedImage>(std::shared_ptr<Image>(std::move(images[k])));
        SharedImage const* reference = referenceSet->get(index);
        Image const* referenceImage = referenceSet->img(index);
        image->setMatrix(reference->matrix());
        image->setSpacing(referenceImage->spacing(), referenceImage->isMetric());
        image->setModality(reference->modality());
        clone->add(std::move(image));
      }
      // Several outputs keep the network's own names and the configured ones are ignored. A single
      // output takes the first configured name, or the default name when none is configured.
      std::string const& name = outputs.size() != 1       ? outputNames[j]
                                : p_outputFieldNames.empty() ? ML::EngineConfiguration::p_defaultOutputName
                                                             : p_outputFieldNames.front();
      result.set(name, std::shared_ptr<SharedImageSet>(std::move(clone)));
    }

    QUILLMERE_LOG(Log::Level::Trace, kCategory, "Prediction succeeded");
    return result;
  } catch (std::exception const& e) {
    // The runtime's exceptions derive from std::exception, so a failed query or run ends here too.
    return failWith("Network prediction failed - Error thrown:\n", e);
  }
}

}  // namespace Talvenor::OnnxRuntime
