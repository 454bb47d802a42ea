#pragma once

// The runtime's own texts that tests match exactly. They change with the
// runtime's version, so a runtime update touches only this file.

#include <string>

namespace QuillmereTest::RuntimeText {

/// The bridge's info record when a session is ready.
inline const std::string kSessionInitialized = "Session successfully initialized.";

/// The refusal of the CUDA provider by a runtime built without it, and the provider library it names.
inline const std::string kCudaProviderRefused =
    "OrtSessionOptionsAppendExecutionProvider_Cuda: Failed to load shared library";
inline const std::string kCudaProviderLibrary = "libonnxruntime_providers_cuda.so";

/// The start of the refusal of a model file, before the runtime's reason.
inline std::string modelLoadFailed(std::string const& cleansedPath) {
  return "Load model from " + cleansedPath + " failed:";
}

/// The source file that type-and-shape queries of a value report from, by its full path.
inline const std::string kTensorTypeSource = "tensor_type_and_shape.cc";

/// A run's refusal of an arena-shrinkage entry for a device without an arena.
inline std::string arenaShrinkRefused(std::string const& device) {
  return "Did not find an arena based allocator registered for device-id combination in the memory arena shrink "
         "list: " +
         device;
}

/// A run's refusal of an input whose dimension differs from the model's fixed one.
inline std::string invalidDimension(std::string const& input, int index, long got, long expected) {
  return "Got invalid dimensions for input: " + input + " for the following indices\n index: " +
         std::to_string(index) + " Got: " + std::to_string(got) + " Expected: " + std::to_string(expected) +
         "\n Please fix either the inputs/outputs or the model.";
}

}  // namespace QuillmereTest::RuntimeText
