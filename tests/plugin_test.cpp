// The plugin as a host sees it: loaded at run time by path, then created,
// initialised and asked for the "onnx" engine through the host's factory.

#include "support/TestSupport.h"

#include <talvenor/core/Plugin.h>
#include <talvenor/ml/CudaDeviceManager.h>
#include <talvenor/ml/Engine.h>
#include <talvenor/ml/Factory.h>

#include <boost/filesystem/path.hpp>
#include <boost/locale/info.hpp>

#include <onnxruntime_cxx_api.h>

#include <dlfcn.h>

#include <cstring>
#include <locale>
#include <memory>
#include <sstream>
#include <string>

using namespace Talvenor;
using QuillmereTest::LogCapture;
using ::testing::ElementsAre;

namespace {

// Drives the plugin through symbols looked up in the opened library. The fixture opens the library
// once for the suite and takes the "onnx" creator out of the factory before each test, so a test
// decides for itself when init registers it. Tests create plugin objects through the exported
// entry point, call init, and then look at the factory, the captured log or the global locale.
// Factory, simulated CUDA devices and locale are shared by the whole process; the fixture resets
// the first two, but not the locale.
constexpr const char* kCompatibility =
    "__TALVENOR_PLUGIN_V2_MAGIC_STRING__|hostversion=4.5.0|buildflags=MSC_VER:1929,IDL:0|pluginversion=";

class PluginTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Loaded once per process and never unloaded, as a host does.
    handle = dlopen(QUILLMERE_PLUGIN_PATH, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(handle, nullptr) << dlerror();
  }

  // Each test starts as a fresh host would: "onnx" not yet registered. The
  // creator's code stays loaded, since the library never is unloaded here.
  void SetUp() override {
    auto& creators = factory().m_creators;
    if (auto it = creators.find("onnx"); it != creators.end()) {
      // The map holds raw pointers, so erasing the entry alone would leak the creator. The
      // unique_ptr deletes it at the end of the block, once the entry is gone.
      std::unique_ptr<ML::EngineFactory::CreatorType> owned(it->second);
      creators.erase(it);
    }
    // SecondInitFollowsTheFactoryRule switches this on for a while; the other tests count on it
    // being off.
    factory().m_allowReRegistration = false;
  }

  void TearDown() override { ML::CudaDeviceManager::instance().clearSimulatedDevices(); }

  template <typename F>
  static F entry(const char* name) {
    // dlsym yields null for a name it cannot find, and the cast keeps that null for the caller to
    // check. For a variable it yields the variable's address, which is why the descriptor is read
    // as a pointer to a const char* and dereferenced once more.
    return reinterpret_cast<F>(dlsym(handle, name));
  }

  static std::unique_ptr<PluginBase> createPlugin() {
    auto create = entry<PluginBase* (*)()>("talvenorCreatePlugin");
    EXPECT_NE(create, nullptr);
    return std::unique_ptr<PluginBase>(create());
  }

  static ML::EngineFactory& factory() { return *ML::getCppEngineFactory(); }

  static Properties modelProperties(std::string const& model) {
    Properties p;
    p.setParam(ML::EngineConfiguration::modelFileKey, model);
    return p;
  }

  static inline void* handle = nullptr;
};

LogCapture::Entry record(Log::Level level, std::string category, std::string text) {
  return {level, std::move(category), std::move(text)};
}

// Builds the expected text from the runtime in use, so the tests hold for whatever version and
// providers it reports. The name array is allocated by the runtime and must go back to it, after
// the names have been copied into the string.
std::string versionRecord() {
  std::string providers;
  char** names = nullptr;
  int count = 0;
  Ort::ThrowOnError(Ort::GetApi().GetAvailableProviders(&names, &count));
  for (int i = 0; i < count; ++i) providers += std::string(i ? ", " : "") + names[i];
  Ort::ThrowOnError(Ort::GetApi().ReleaseAvailableProviders(names, count));
  return std::string("Version ") + OrtGetApiBase()->GetVersionString() + " - Available providers: " + providers;
}

const std::string kNoDeviceWarning =
    "Quillmere has been built with CUDA support but no compatible device is available. Please make sure GPU and "
    "driver are compatible with the Engine.";

}  // namespace

TEST_F(PluginTest, ExportsTheCompatibilityStringAndId) {
  auto const* descriptor = entry<const char* const*>("talvenorPluginDescriptor");
  ASSERT_NE(descriptor, nullptr);
  // The marker takes 35 characters, the host version 17, the build flags 29 and the empty plugin
  // version 14; with three separators that makes 98.
  EXPECT_EQ(std::strlen(*descriptor), 98u);
  EXPECT_STREQ(*descriptor, kCompatibility);

  auto id = entry<const char* (*)()>("talvenorPluginId");
  ASSERT_NE(id, nullptr);
  EXPECT_STREQ(id(), "Talvenor.OnnxRuntime");
  // Compares the two pointers, not the text: repeated calls must return the same string object.
  EXPECT_EQ(id(), id());
  // The static guard registered the same id when the library was loaded.
  EXPECT_THAT(PluginRegistry::registeredPluginIds(), ::testing::Contains("Talvenor.OnnxRuntime"));
}

TEST_F(PluginTest, InternalNamesAreNotExported) {
  // Exported, as a control that the names below are looked up the same way.
  EXPECT_NE(dlsym(handle, "_ZN8Talvenor9OnnxUtils19cleanseErrorMessageERKNSt7__cxx1112basic_stringIcSt11char_traitsIcESaIcEEE"),
            nullptr);
  // These mangled names spell out the parameter types, so a changed signature needs a changed
  // entry here. A stale name also yields null and would pass unnoticed.
  for (const char* internal : {
           "_ZN8Talvenor11OnnxRuntime6detail21acquireOrtEnvironmentEb",
           "_ZN8Talvenor11OnnxRuntime6detail18ortLoggingCallbackEPv15OrtLoggingLevelPKcS5_S5_S5_",
           "_ZN8Talvenor11OnnxRuntime6detail18appendCudaProviderEP17OrtSessionOptionsi",
           "_ZN8Talvenor11OnnxRuntime6detail31setCudaProviderAppendForTestingEPFP9OrtStatusP17OrtSessionOptionsiE",
           "_ZN8Talvenor11OnnxRuntime6detail31setRunOptionsObserverForTestingEPFvRKN3Ort10RunOptionsEE",
       })
    EXPECT_EQ(dlsym(handle, internal), nullptr) << internal;
}

TEST_F(PluginTest, PluginObjectsAreIndependent) {
  auto first = createPlugin();
  auto second = createPlugin();
  ASSERT_TRUE(first && second);
  EXPECT_NE(first.get(), second.get());
  EXPECT_EQ(first->description(), "Plugin for inference with the ONNX Runtime engine.");
  EXPECT_FALSE(first->vendor().empty());
  EXPECT_TRUE(first->dependencies().empty());
  // Destroying one object while the other is still in use shows that they share nothing the
  // destructor tears down.
  first.reset();
  EXPECT_EQ(second->description(), "Plugin for inference with the ONNX Runtime engine.");
  EXPECT_FALSE(factory().isRegistered("onnx")) << "creating plugin objects must not register the engine";
}

TEST_F(PluginTest, InitRegistersOnnxAndLogsInOrder) {
  auto plugin = createPlugin();
  ASSERT_FALSE(factory().isRegistered("onnx"));
  LogCapture capture;
  EXPECT_EQ(plugin->init(), 0);
  EXPECT_TRUE(factory().isRegistered("onnx"));
  EXPECT_EQ(factory().m_creators.count("onnx"), 1u);
  // No device is simulated in this test, hence the warning. ElementsAre fixes both order and
  // number, so an extra record from init would fail the test too.
  EXPECT_THAT(capture.entries(), ElementsAre(record(Log::Level::Debug, "Quillmere", "Initializing Quillmere..."),
                                             record(Log::Level::Warning, "Quillmere", kNoDeviceWarning),
                                             record(Log::Level::Info, "Quillmere", versionRecord())));
  for (auto const& r : capture.records()) {
    EXPECT_EQ(r.file, "");
    EXPECT_EQ(r.line, -1);
  }
  // Streams made from now on carry the generated locale.
  std::ostringstream stream;
  EXPECT_TRUE(std::has_facet<boost::locale::info>(stream.getloc()));
}

// The accepted capabilities are no simple minimum: 7.5, 8.6, 8.9 and 12.0 pass without a warning,
// while 6.1, 9.0 and 12.1 bring one, although 9.0 lies between two accepted values.
TEST_F(PluginTest, DeviceCapabilityAndIdDecideTheWarning) {
  // Half and bfloat16 support play no part in the choice.
  const struct {
    int id;
    const char* capability;
    bool fp16;
    bool bf16;
    bool warns;
  } cases[] = {{0, "7.5", true, true, false},   {0, "8.6", true, true, false}, {0, "8.9", true, true, false},
               {0, "12.0", true, true, false},  {0, "8.6", false, false, false},
               {3, "8.9", true, true, false},  // no device-id restriction applies
               {0, "6.1", true, true, true},    {0, "6.1", true, false, true}, {0, "9.0", true, true, true},
               {0, "12.1", true, true, true}};
  auto plugin = createPlugin();
  for (auto const& c : cases) {
    SCOPED_TRACE(std::string("device ") + std::to_string(c.id) + " with capability " + c.capability +
                 (c.fp16 ? " fp16" : "") + (c.bf16 ? " bf16" : ""));
    // Devices add up, so the one from the previous case has to go before the next is added.
    ML::CudaDeviceManager::instance().clearSimulatedDevices();
    ML::CudaDeviceManager::instance().addSimulatedDevice({c.id, c.capability, c.fp16, c.bf16});
    LogCapture capture;
    EXPECT_EQ(plugin->init(), 0);
    std::vector<LogCapture::Entry> expected{record(Log::Level::Debug, "Quillmere", "Initializing Quillmere...")};
    if (c.warns) expected.push_back(record(Log::Level::Warning, "Quillmere", kNoDeviceWarning));
    expected.push_back(record(Log::Level::Info, "Quillmere", versionRecord()));
    // Restricted to one category because init runs again for each case with "onnx" already
    // registered, and the factory then logs a record of its own.
    EXPECT_EQ(capture.entries("Quillmere"), expected);
  }
}

TEST_F(PluginTest, InitImbuesPathConversionWithTheNewGlobalLocale) {
  using Codecvt = std::codecvt<wchar_t, char, std::mbstate_t>;
  auto plugin = createPlugin();
  LogCapture capture;
  ASSERT_EQ(plugin->init(), 0);
  // Boost.Filesystem's default on this platform is a locale of its own, so only
  // the imbued copy of the generated locale shares its conversion facet.
  const std::locale global;
  // A default-constructed locale copies the global one as it is at that moment, so it has to be
  // made after init.
  ASSERT_TRUE(std::has_facet<boost::locale::info>(global));
  EXPECT_EQ(&boost::filesystem::path::codecvt(), &std::use_facet<Codecvt>(global));
}

TEST_F(PluginTest, GlobalLevelAboveInfoDropsTheVersionRecord) {
  auto plugin = createPlugin();
  LogCapture capture(Log::Level::Warning);
  EXPECT_EQ(plugin->init(), 0);
  EXPECT_THAT(capture.entries(), ElementsAre(record(Log::Level::Warning, "Quillmere", kNoDeviceWarning)));
  EXPECT_TRUE(factory().isRegistered("onnx"));
}

TEST_F(PluginTest, SecondInitFollowsTheFactoryRule) {
  auto plugin = createPlugin();
  // Runs before the capture starts, so that only the second registration's records are compared.
  plugin->init();
  auto* first = factory().m_creators.at("onnx");

  LogCapture capture;
  auto other = createPlugin();
  other->init();
  EXPECT_EQ(factory().m_creators.at("onnx"), first);
  EXPECT_THAT(capture.entries("ML.Factory"),
              ElementsAre(record(Log::Level::Warning, "ML.Factory", "Skipping type registration: 'onnx' is already registered")));

  capture.clear();
  factory().m_allowReRegistration = true;
  // This replaces the creator and leaves first dangling. From here on the test must not read that
  // pointer, and checks the count and the new creator instead.
  plugin->init();
  factory().m_allowReRegistration = false;
  EXPECT_EQ(factory().m_creators.count("onnx"), 1u);
  EXPECT_THAT(capture.entries("ML.Factory"),
              ElementsAre(record(Log::Level::Warning, "ML.Factory", "Re-registration: 'onnx' is already registered")));
  // The new creator works; the old one was deleted (ASan would flag a second deletion or a use after it).
  auto engine = factory().create("onnx", modelProperties(QuillmereTest::modelPath("identity_float.onnx")));
  EXPECT_TRUE(engine);
}

TEST_F(PluginTest, FactoryCreatesTheEngineOrLogsWhyNot) {
  auto plugin = createPlugin();
  plugin->init();
  LogCapture capture;
  auto engine = factory().create("onnx", modelProperties(QuillmereTest::modelPath("identity_float.onnx")));
  ASSERT_TRUE(engine);
  EXPECT_EQ(engine->name(), "onnx");
  EXPECT_EQ(engine->provider(), ML::ExecutionProvider::CPU);
  EXPECT_TRUE(capture.entries("ML.Factory").empty());

  // The engine's constructor fails on the missing model, and the factory turns that into an empty
  // pointer and one error record carrying the exception's text in brackets.
  auto missing = factory().create("onnx", modelProperties("no/such/model.onnx"));
  EXPECT_FALSE(missing);
  EXPECT_THAT(capture.entries("ML.Factory"),
              ElementsAre(record(Log::Level::Error, "ML.Factory",
                                 "Failed to create Talvenor::OnnxRuntime::OnnxEngine (Could not initialize model)")));

  // With errors filtered out, a failed construction is still just an empty result.
  capture.clear();
  Log::setRejectedCategories({"ML.Factory"});
  EXPECT_FALSE(factory().create("onnx", modelProperties("no/such/model.onnx")));
  EXPECT_TRUE(capture.entries("ML.Factory").empty());
}
