#include <talvenor/ml/Engine.h>
#include <talvenor/ml/Factory.h>

namespace Talvenor::ML {

EngineFactory* getCppEngineFactory() {
  // Never destroyed: its creators' code lives in plugin libraries that may be
  // unloaded before this library's statics are.
  static auto* factory = new EngineFactory;
  return factory;
}

}  // namespace Talvenor::ML
