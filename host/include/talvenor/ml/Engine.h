#pragma once

#include <talvenor/TalvenorExport.h>
#include <talvenor/core/Configurable.h>
#include <talvenor/core/Properties.h>
#include <talvenor/ml/DataItem.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace Talvenor::ML {

enum class ExecutionProvider : int { CPU = 0, DirectML = 1, CUDA = 2, TensorRT = 3 };

struct TALVENOR_API EngineConfiguration {
  /// Name of a network's single output when no output name is configured.
  static const std::string p_defaultOutputName;
  /// Property keys of the engine settings.
  static const std::string modelFileKey;         ///< "modelFile", a string
  static const std::string forceCPUKey;          ///< "forceCPU", a bool
  static const std::string verboseKey;           ///< "verbose", a bool
  static const std::string outputFieldNamesKey;  ///< "outputFieldNames", a list of strings
};

/// Base of machine-learning engines. init() fills the settings from properties;
/// a later configure() that changes the model file or the force-CPU switch
/// notifies the engine through onModelFileChanged() and onForceCPUChanged().
class TALVENOR_API Engine : public Configurable {
 public:
  explicit Engine(std::string const& name);
  void configure(Properties const* p) override;
  void configuration(Properties* p) const override;
  ~Engine() override;

  virtual DataItem predict(DataItem const& item) = 0;
  virtual bool isIdentical(Engine const* other) const;
  /// Throws std::invalid_argument when a result lacks a configured output field.
  virtual void checkInputFields(DataItem const& item);
  virtual void checkOutputFields(DataItem const& item);
  virtual std::vector<ExecutionProvider> availableProviders() const;
  virtual std::optional<ExecutionProvider> provider() const;

  std::string const& name() const noexcept { return m_name; }

  /// The process's data logger, which receives every logged input item; none by default.
  using DataLogger = std::function<void(Engine const&, DataItem const&)>;
  static void setDataLogger(DataLogger logger);

 protected:
  virtual void init(Properties const& p);
  virtual void onModelFileChanged();
  virtual void onForceCPUChanged();
  virtual void connectSignals();
  void logInputToDataLogger(DataItem const& item) const;

  std::string p_modelFile;
  bool p_forceCPU = false;
  bool p_verbose = false;
  std::vector<std::string> p_outputFieldNames;

 private:
  void readSettings(Properties const& p);

  std::string m_name;
};

}  // namespace Talvenor::ML
