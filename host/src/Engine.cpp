/*
 * Moves engine settings between properties and members, and reports changes to derived engines
 * through virtual hooks. init() and configure() share readSettings(), but only configure()
 * compares old and new values and calls the change hooks. The data logger is separate,
 * process-wide state behind its own mutex.
 */
#include <talvenor/ml/Engine.h>

#include <mutex>
#include <stdexcept>

namespace Talvenor::ML {

const std::string EngineConfiguration::p_defaultOutputName = "Prediction";
const std::string EngineConfiguration::modelFileKey = "modelFile";
const std::string EngineConfiguration::forceCPUKey = "forceCPU";
const std::string EngineConfiguration::verboseKey = "verbose";
const std::string EngineConfiguration::outputFieldNamesKey = "outputFieldNames";

namespace {

struct DataLoggerSlot {
  std::mutex mutex;
  Engine::DataLogger logger;
};

DataLoggerSlot& dataLoggerSlot() {
  static DataLoggerSlot slot;
  return slot;
}

}  // namespace

Engine::Engine(std::string const& name) : m_name(name) {}
Engine::~Engine() = default;

void Engine::readSettings(Properties const& p) {
  // A key that is absent or holds another type leaves its member unchanged, so partial properties
  // update just what they name.
  if (auto v = p.param<std::string>(EngineConfiguration::modelFileKey)) p_modelFile = *v;
  if (auto v = p.param<bool>(EngineConfiguration::forceCPUKey)) p_forceCPU = *v;
  if (auto v = p.param<bool>(EngineConfiguration::verboseKey)) p_verbose = *v;
  if (auto v = p.param<std::vector<std::string>>(EngineConfiguration::outputFieldNamesKey)) p_outputFieldNames = *v;
}

void Engine::init(Properties const& p) {
  readSettings(p);
  // Runs after the settings are read, so an override sees the configured values. The constructor
  // does not call init().
  connectSignals();
}

void Engine::configure(Properties const* p) {
  if (!p) return;
  const std::string oldModel = p_modelFile;
  const bool oldForceCPU = p_forceCPU;
  readSettings(*p);
  // Both hooks run after all settings are stored, so each sees the complete new state. Changing
  // the model from "a" to "b" with the same CPU switch calls this hook alone.
  if (p_modelFile != oldModel) onModelFileChanged();
  if (p_forceCPU != oldForceCPU) onForceCPUChanged();
}

void Engine::configuration(Properties* p) const {
  if (!p) return;
  p->setParam(EngineConfiguration::modelFileKey, p_modelFile);
  p->setParam(EngineConfiguration::forceCPUKey, p_forceCPU);
  p->setParam(EngineConfiguration::verboseKey, p_verbose);
  p->setParam(EngineConfiguration::outputFieldNamesKey, p_outputFieldNames);
}

bool Engine::isIdentical(Engine const* other) const {
  // Verbosity and output field names are not compared, so engines differing only in these count as
  // identical.
  return other && other->m_name == m_name && other->p_modelFile == p_modelFile && other->p_forceCPU == p_forceCPU;
}

void Engine::checkInputFields(DataItem const&) {}

void Engine::checkOutputFields(DataItem const& item) {
  // With no configured names every item passes.
  for (auto const& field : p_outputFieldNames)
    if (!item.contains(field)) throw std::invalid_argument("Missing output field '" + field + "'");
}

std::vector<ExecutionProvider> Engine::availableProviders() const { return {ExecutionProvider::CPU}; }
std::optional<ExecutionProvider> Engine::provider() const { return ExecutionProvider::CPU; }

void Engine::onModelFileChanged() {}
void Engine::onForceCPUChanged() {}
void Engine::connectSignals() {}

void Engine::setDataLogger(DataLogger logger) {
  auto& slot = dataLoggerSlot();
  std::lock_guard lock(slot.mutex);
  slot.logger = std::move(logger);
}

void Engine::logInputToDataLogger(DataItem const& item) const {
  auto& slot = dataLoggerSlot();
  DataLogger logger;
  {
    std::lock_guard lock(slot.mutex);
    // The copy lets the logger run without the lock, so it may call setDataLogger() itself without
    // deadlock. A logger replaced meanwhile can still receive this item.
    logger = slot.logger;
  }
  if (logger) logger(*this, item);
}

}  // namespace Talvenor::ML
