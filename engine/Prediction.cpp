#include "engine/OnnxEngine.h"

namespace Talvenor::OnnxRuntime {

// Prediction is not built yet: every item is answered with an empty one.
ML::DataItem OnnxEngine::predict(ML::DataItem const& /*item*/) { return ML::DataItem(); }

}  // namespace Talvenor::OnnxRuntime
