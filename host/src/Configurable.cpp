/*
 * Empty defaults: a class that overrides neither configure() nor configuration() ignores passed
 * properties and reports none.
 */
#include <talvenor/core/Configurable.h>

namespace Talvenor {

void Configurable::configure(Properties const*) {}
void Configurable::configuration(Properties*) const {}
void Configurable::configureDefaults() {}
Configurable::~Configurable() = default;

}  // namespace Talvenor
