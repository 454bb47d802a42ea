// The plugin leaves the process when the host unloads it: a host that loaded it,
// initialised it and ran an engine can close the library, and then nothing of it
// stays mapped or registered. Runs in a child process, since the host's factory
// must not be used after the code of its creators is gone.

#include <gtest/gtest.h>

#include <talvenor/core/Plugin.h>
#include <talvenor/image/SharedImageSet.h>
#include <talvenor/ml/DataItem.h>
#include <talvenor/ml/Engine.h>
#include <talvenor/ml/Factory.h>

#include <dlfcn.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <sstream>
#include <string>

using namespace Talvenor;

namespace {

constexpr const char* kPluginId = "Talvenor.OnnxRuntime";

long guardsOfThePlugin() {
  const auto ids = PluginRegistry::registeredPluginIds();
  return static_cast<long>(std::count(ids.begin(), ids.end(), kPluginId));
}

bool pluginMapped() {
  void* handle = dlopen(QUILLMERE_PLUGIN_PATH, RTLD_NOW | RTLD_NOLOAD);
  if (handle) dlclose(handle);
  return handle != nullptr;
}

[[noreturn]] void quit(const char* why) {
  std::fprintf(stderr, "%s\n", why);
  std::fflush(stderr);
  std::_Exit(1);
}

// Every step a host takes from loading to unloading; returns only on success.
void loadUseAndUnload() {
  // OpenMP's idle workers spin rather than sleep, so one that outlived its runtime would crash at once.
  setenv("OMP_WAIT_POLICY", "active", 1);
  if (pluginMapped() || guardsOfThePlugin() != 0) quit("the plugin is loaded before the test loads it");

  void* handle = dlopen(QUILLMERE_PLUGIN_PATH, RTLD_NOW | RTLD_LOCAL);
  if (!handle) quit(dlerror());
  if (guardsOfThePlugin() != 1) quit("loading did not register the plugin's guard once");

  auto create = reinterpret_cast<PluginBase* (*)()>(dlsym(handle, "talvenorCreatePlugin"));
  if (!create) quit("talvenorCreatePlugin is not exported");
  {
    std::unique_ptr<PluginBase> plugin(create());
    if (plugin->init() != 0) quit("init failed");

    // A prediction brings up the runtime environment, its threads and log bridge,
    // and the conversions' OpenMP team.
    Properties properties;
    properties.setParam(ML::EngineConfiguration::modelFileKey, std::string(BUNDLED_MODEL_PATH));
    std::unique_ptr<ML::Engine> engine = ML::getCppEngineFactory()->create("onnx", properties);
    if (!engine) quit("the factory made no engine");
    auto set = std::make_shared<SharedImageSet>();
    set->add(std::make_shared<SharedImage>(
        std::shared_ptr<Image>(TypedImage<float>::create(ImageDescriptor(PixelType::Float, 32, 24, 1, 3)))));
    ML::DataItem item;
    item.set("image", set);
    if (engine->predict(item).elements().size() != 1) quit("the prediction gave no output");
  }

  // The creator's code lives in the plugin: a host drops it before unloading.
  auto& creators = ML::getCppEngineFactory()->m_creators;
  delete creators.at("onnx");
  creators.erase("onnx");

  if (dlclose(handle) != 0) quit(dlerror());
  if (pluginMapped()) quit("the library stays mapped after dlclose");
  if (guardsOfThePlugin() != 0) quit("the guard was not destroyed on unloading");

  // The process goes on with the locale the plugin installed.
  std::ostringstream text;
  text << 1.5 << ' ' << std::string("after unloading");
  if (text.str().empty()) quit("streams no longer work");
}

}  // namespace

TEST(Unload, ClosingTheLibraryUnmapsItAndDestroysItsGuardOnce) {
  // A fresh process of its own, which then exits through its static destructors:
  // a guard destroyed a second time, or any code of the plugin run at exit, would crash it.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        loadUseAndUnload();
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}
