#pragma once

#include <talvenor/TalvenorExport.h>
#include <talvenor/core/Plugin.h>

namespace Talvenor {

class ApplicationController;

/// Base of plugins that use the imaging library.
class TALVENOR_API TalvenorLibPlugin : public PluginBase {
 public:
  TalvenorLibPlugin();
  ~TalvenorLibPlugin() override;
  virtual void setApplicationController(ApplicationController& controller);

 protected:
  ApplicationController* m_controller = nullptr;
};

}  // namespace Talvenor
