#pragma once

// A seam for tests: the run options a prediction passes to the runtime cannot be
// seen from outside on the CPU, so tests may look at them just before the run.

#include <onnxruntime_cxx_api.h>

namespace Talvenor::OnnxRuntime::detail {

using RunOptionsObserver = void (*)(Ort::RunOptions const& options);

/// Installs the observer (null removes it) and returns the previous one.
/// Defined in the tests' build only.
RunOptionsObserver setRunOptionsObserverForTesting(RunOptionsObserver observer);

}  // namespace Talvenor::OnnxRuntime::detail
