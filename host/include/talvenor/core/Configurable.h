#pragma once

#include <talvenor/TalvenorExport.h>

namespace Talvenor {

class Properties;

/// An object whose settings can be read from and written to properties.
class TALVENOR_API Configurable {
 public:
  /// Applies the settings present in p; settings absent from p stay as they are.
  virtual void configure(Properties const* p);
  /// Writes the current settings into p.
  virtual void configuration(Properties* p) const;
  /// Restores every setting's default value.
  virtual void configureDefaults();
  virtual ~Configurable();
};

}  // namespace Talvenor
