// A host program that uses the installed plugin the way a consumer does: it
// builds an engine directly and initialises a plugin object. Run against a
// runtime without the plugin's API table, it prints what each refusal said.

#include <engine/OnnxEngine.h>
#include <plugin/Quillmere.h>

#include <talvenor/core/Properties.h>

#include <cstdio>
#include <exception>
#include <memory>
#include <stdexcept>

namespace {

// The message of the std::runtime_error that the call throws, or a note of what else happened.
template <typename F>
void report(const char* what, F call) {
  try {
    call();
    std::printf("%s: no error\n", what);
  } catch (std::runtime_error const& e) {
    std::printf("%s: %s\n", what, e.what());
  } catch (...) {
    std::printf("%s: another exception\n", what);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  report("engine", [&] {
    Talvenor::Properties properties;
    properties.setParam(Talvenor::ML::EngineConfiguration::modelFileKey, argv[1]);
    Talvenor::OnnxRuntime::OnnxEngine engine(properties);
  });
  report("init", [] {
    std::unique_ptr<Talvenor::PluginBase> plugin(talvenorCreatePlugin());
    plugin->init();
  });
  return 0;
}
