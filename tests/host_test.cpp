// The host stand-in where a fault could hide: concurrent logging, split pieces,
// the factory map, clones without images and change notifications.

#include "support/TestSupport.h"

#include <talvenor/core/Resource.h>
#include <talvenor/core/String.h>
#include <talvenor/image/SharedImageSet.h>
#include <talvenor/ml/DataItem.h>
#include <talvenor/ml/Engine.h>
#include <talvenor/ml/Factory.h>

#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <thread>

#include <dlfcn.h>

using namespace Talvenor;
using ::testing::ElementsAre;

// Eight threads log through the guard at once, then the two filters are tried on a single thread.
TEST(HostLog, ConcurrentRecordsArriveWholeAndGuardWorks) {
  QuillmereTest::LogCapture capture;
  constexpr int kThreads = 8;
  constexpr int kRecords = 200;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([t] {
      for (int i = 0; i < kRecords; ++i)
        if (Log::isAccepted(Log::Level::Info, "T")) Log::log(Log::Level::Info, "T", std::to_string(t), "", -1);
    });
  // Joining first makes sure that every record has been written before the list is read.
  for (auto& t : threads) t.join();
  auto records = capture.records();
  ASSERT_EQ(records.size(), static_cast<size_t>(kThreads * kRecords));
  // Thread numbers run from 0 to 7, so every message is a single digit. Any other length would
  // mean that records had been torn or run together.
  for (auto const& r : records) EXPECT_EQ(r.message.size(), 1u);

  Log::setRejectedCategories({"T"});
  // Rejection goes by category and holds whatever the level, so even an error is refused, while
  // the other category stays open until the accepted level rises below.
  EXPECT_FALSE(Log::isAccepted(Log::Level::Error, "T"));
  EXPECT_TRUE(Log::isAccepted(Log::Level::Error, "U"));
  Log::setAcceptedLevel(Log::Level::Error);
  EXPECT_FALSE(Log::isAccepted(Log::Level::Warning, "U"));
}

TEST(HostString, SplitKeepsEveryPieceForBothCleanserOptions) {
  // Both option values must keep empty pieces. In "a  b " the two neighbouring spaces enclose one
  // empty piece and the trailing space adds another at the end, while empty text still yields one
  // empty piece.
  for (int option : {0, 2}) {
    EXPECT_THAT(String::split("a  b ", " ", option), ElementsAre("a", "", "b", "")) << option;
    EXPECT_THAT(String::split("", "\n", option), ElementsAre("")) << option;
    // Splitting at the newline alone leaves the carriage return in its piece.
    EXPECT_THAT(String::split("\nx\r\n\n", "\n", option), ElementsAre("", "x\r", "", "")) << option;
  }
  EXPECT_THAT(String::split("a  b ", " ", String::SplitOptions::SkipEmpty), ElementsAre("a", "b"));
  // The two colons count as one separator, so the single colon in "b:c" does not split.
  EXPECT_THAT(String::split("a::b:c", "::", String::SplitOptions::WholeSeparator), ElementsAre("a", "b:c"));

  std::string text = R"(C:\a\b)";
  String::replaceAll(text, "\\", "/");
  EXPECT_EQ(text, "C:/a/b");
  // The replacement contains the text searched for, so the search has to go on behind what was
  // just inserted; starting again at the same place would never finish.
  String::replaceAll(text, "/", "//");
  EXPECT_EQ(text, "C://a//b");
}

TEST(HostResource, LocateFindsRegisteredBuffersOnly) {
  auto repo = std::make_shared<Resource::MemoryRepository>("test");
  repo->add("models/a.onnx", std::string_view("abc"));
  Resource::registerRepository(repo);
  // An empty repository name searches without regard to the name, whereas a given name must match:
  // "other" finds nothing below, although the buffer exists in "test".
  auto const* found = Resource::locate("", "models/a.onnx");
  ASSERT_EQ(found, repo.get());
  EXPECT_EQ(found->read("models/a.onnx")->toString(), "abc");
  EXPECT_EQ(Resource::locate("", "models/b.onnx"), nullptr);
  EXPECT_EQ(Resource::locate("other", "models/a.onnx"), nullptr);
  Resource::unregisterRepository(repo.get());
  EXPECT_EQ(Resource::locate("", "models/a.onnx"), nullptr);
}

TEST(HostResource, LocatedRepositoryOutlivesItsUnregistration) {
  // What a reader on one thread sees while another unregisters the repository
  // and drops the last outside reference to it.
  auto repo = std::make_shared<Resource::MemoryRepository>("outliving");
  repo->add("models/kept.onnx", std::string_view("model bytes"));
  Resource::registerRepository(repo);
  auto const* located = Resource::locate("", "models/kept.onnx");
  ASSERT_EQ(located, repo.get());
  Resource::unregisterRepository(located);
  // From here on the test owns nothing and holds a plain pointer, so the read below works only if
  // the registry side keeps an unregistered repository alive.
  repo.reset();
  EXPECT_EQ(Resource::locate("", "models/kept.onnx"), nullptr);
  // Neither the search by empty name nor the one by the repository's own name may still find it.
  EXPECT_EQ(Resource::locate("outliving", "models/kept.onnx"), nullptr);
  auto bytes = located->read("models/kept.onnx");
  ASSERT_TRUE(bytes);
  EXPECT_EQ(bytes->toString(), "model bytes");
}

TEST(HostResource, UnloadingALibraryAfterItUnregisteredItsRepositoryLeavesExitClean) {
  // In a fresh process, which then exits through its static destructors: any
  // code of the unloaded library's repository run at exit would crash it.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Each step that can fail has its own exit code: 2 for loading, 3 for the lookup or a false
  // result, 4 for closing and 5 for a library that is still mapped, which RTLD_NOLOAD detects
  // without loading it again.
  EXPECT_EXIT(
      {
        void* library = dlopen(REPOSITORY_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
        if (!library) std::exit(2);
        using Use = bool (*)();
        auto use = reinterpret_cast<Use>(dlsym(library, "registerAndUnregisterRepository"));
        if (!use || !use()) std::exit(3);
        if (dlclose(library) != 0) std::exit(4);
        // Still mapped would hide the fault.
        if (dlopen(REPOSITORY_LIBRARY_PATH, RTLD_NOW | RTLD_NOLOAD)) std::exit(5);
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST(HostImages, CloneOneKeepsPropertiesButNoImages) {
  SharedImageSet set;
  set.setName("ct");
  set.setModality(Data::Modality::CT);
  set.add(TypedImage<float>::create(ImageDescriptor(PixelType::Float, 2, 2, 1, 1)));
  // An argument of 1 copies the name and modality without the images, while 0 below copies the
  // images as well.
  auto empty = set.clone(1);
  EXPECT_EQ(empty->size(), 0);
  EXPECT_EQ(empty->name(), "ct");
  EXPECT_EQ(empty->modality(), Data::Modality::CT);
  auto full = set.clone(0);
  ASSERT_EQ(full->size(), 1);
  // The pointers are equal, so a full clone shares its images with the source instead of
  // duplicating the pixels.
  EXPECT_EQ(full->get(0), set.get(0));
  // The set holds one image, so index 1 is the first one out of range.
  EXPECT_THROW(set.get(1), std::out_of_range);
  // The descriptor's pixel type has to agree with the template's type.
  EXPECT_THROW(TypedImage<int>::create(ImageDescriptor(PixelType::Float, 1, 1, 1, 1)), std::invalid_argument);
}

TEST(HostDataItem, KeepsOrderAndListsFields) {
  ML::DataItem item;
  item.set("b", std::make_shared<SharedImageSet>());
  item.set("a", std::make_shared<ML::SISBasedElement>(std::make_shared<SharedImageSet>()));
  // Setting an existing key replaces its element but keeps its place, so the order stays "b", "a"
  // and no third entry appears.
  item.set("b", std::make_shared<SharedImageSet>());
  std::vector<std::string> order;
  for (auto const& e : item.elements()) order.push_back(e.first);
  EXPECT_THAT(order, ElementsAre("b", "a"));
  EXPECT_EQ(item.fields(ML::ElementType::All), (std::unordered_set<std::string>{"a", "b"}));
  // The element under "a" wraps an image set too, yet it does not count as an image field. The
  // bare set stored under "b" was wrapped in an ImageElement, as the cast below confirms.
  EXPECT_EQ(item.fields(ML::ElementType::Image), (std::unordered_set<std::string>{"b"}));
  EXPECT_TRUE(dynamic_cast<ML::ImageElement const*>(item.get("b")));
  EXPECT_EQ(item.get("c"), nullptr);
}

namespace {

// Builds the entry expected from the factory, so the tests can compare level, category and text as
// a whole.
QuillmereTest::LogCapture::Entry Warning(std::string text) {
  return {Log::Level::Warning, "ML.Factory", std::move(text)};
}

QuillmereTest::LogCapture::Entry Error(std::string text) { return {Log::Level::Error, "ML.Factory", std::move(text)}; }

// Counts change notifications. The counters are initialised before the constructor's body runs, so
// a notification sent during init would be counted as well.
struct CountingEngine : ML::Engine {
  explicit CountingEngine(Properties const& p) : Engine("counting") { Engine::init(p); }
  ML::DataItem predict(ML::DataItem const&) override { return ML::DataItem(); }
  void onModelFileChanged() override { ++modelChanges; }
  void onForceCPUChanged() override { ++forceChanges; }
  std::string model() const { return p_modelFile; }
  int modelChanges = 0;
  int forceChanges = 0;
};

// A creator whose destruction the test can see.
struct WatchedCreator : ML::EngineFactory::CreatorType {
  explicit WatchedCreator(int& destroyed) : destroyed(destroyed) {}
  ~WatchedCreator() override { ++destroyed; }
  // Makes no engine, so a non-null result from the factory shows that another creator has taken
  // this one's place.
  std::unique_ptr<ML::Engine> create(Properties const&) override { return nullptr; }
  // Refers to the test's own counter, which therefore has to outlive the creator.
  int& destroyed;
};

}  // namespace

// Outside the unnamed namespace, so that the creator's record spells a plain name.
namespace HostTestEngines {

/// Its constructor throws a standard error, or an int when the properties say "int".
struct ThrowingEngine : ML::Engine {
  explicit ThrowingEngine(Properties const& p) : Engine("throwing") {
    // An int is not a std::exception and carries no text, so it tests the path on which the
    // creator has no reason to quote.
    if (p.param<std::string>("throw") == "int") throw 7;
    throw std::runtime_error("no model here");
  }
  ML::DataItem predict(ML::DataItem const&) override { return ML::DataItem(); }
};

}  // namespace HostTestEngines

TEST(HostEngine, InitFillsSettingsAndConfigureNotifiesOnlyChanges) {
  Properties p;
  p.setParam("modelFile", "m.onnx");
  CountingEngine engine(p);
  EXPECT_EQ(engine.model(), "m.onnx");
  EXPECT_EQ(engine.modelChanges, 0);
  // The properties are the same as at construction, so applying them again must notify nobody.
  engine.configure(&p);
  EXPECT_EQ(engine.modelChanges, 0);
  p.setParam("modelFile", "n.onnx");
  p.setParam("forceCPU", true);
  // Both settings differ now, and each must bring exactly one notification.
  engine.configure(&p);
  EXPECT_EQ(engine.modelChanges, 1);
  EXPECT_EQ(engine.forceChanges, 1);
  EXPECT_EQ(engine.model(), "n.onnx");
}

TEST(HostFactory, RegistrationRulesAndCreatorsLifetime) {
  QuillmereTest::LogCapture capture;
  ML::Factory<ML::Engine, Properties const&> factory;
  factory.registerEngineType<CountingEngine>("counting");
  // Kept to tell by address whether the second registration left the creator in place.
  auto* first = factory.m_creators.at("counting");
  factory.registerEngineType<CountingEngine>("counting");
  EXPECT_EQ(factory.m_creators.at("counting"), first);
  // With this flag set, a repeated registration replaces the creator instead of being skipped. It
  // logs a warning either way, while the very first registration is silent.
  factory.m_allowReRegistration = true;
  factory.registerEngineType<CountingEngine>("counting");
  EXPECT_EQ(factory.m_creators.size(), 1u);
  EXPECT_THAT(capture.entries("ML.Factory"),
              ElementsAre(Warning("Skipping type registration: 'counting' is already registered"),
                          Warning("Re-registration: 'counting' is already registered")));
  Properties p;
  auto engine = factory.create("counting", p);
  ASSERT_TRUE(engine);
  EXPECT_EQ(engine->name(), "counting");
  // Type names are case sensitive, and an unknown one gives null rather than an exception.
  EXPECT_EQ(factory.create("Counting", p), nullptr);
}

TEST(HostFactory, CreatorTurnsEveryConstructorErrorIntoOneRecordAndNoEngine) {
  const struct {
    const char* thrown;
    std::string record;
  } cases[] = {{"runtime", "Failed to create HostTestEngines::ThrowingEngine (no model here)"},
               {"int", "Failed to create HostTestEngines::ThrowingEngine"}};
  ML::EngineFactory factory;
  factory.registerEngineType<HostTestEngines::ThrowingEngine>("throwing");
  for (auto const& c : cases) {
    SCOPED_TRACE(c.thrown);
    // A fresh capture per case, so the single record expected below belongs to this case alone.
    QuillmereTest::LogCapture capture;
    Properties p;
    p.setParam("throw", c.thrown);
    std::unique_ptr<ML::Engine> engine;
    // The constructor's exception must end inside the creator, whatever its type, and reach the
    // caller as a null engine.
    EXPECT_NO_THROW(engine = factory.create("throwing", p));
    EXPECT_FALSE(engine);
    EXPECT_THAT(capture.entries(), ElementsAre(Error(c.record)));
  }
}

// The warnings are filtered out here in two ways, to show that skipping or replacing a creator
// does not depend on whether its message gets logged.
TEST(HostFactory, FilteredWarningsLeaveTheRegistrationRulesIntact) {
  const struct {
    const char* filter;
    Log::Level globalLevel;
    bool rejectCategory;
  } filters[] = {{"global level above warnings", Log::Level::Error, false},
                 {"category rejected", Log::Level::Trace, true}};
  for (auto const& f : filters) {
    SCOPED_TRACE(f.filter);
    QuillmereTest::LogCapture capture(f.globalLevel);
    if (f.rejectCategory) Log::setRejectedCategories({"ML.Factory"});
    // Declared before the factory and so destroyed after it, which keeps the counter valid if the
    // factory still deletes the watched creator at the end of the loop body.
    int destroyed = 0;
    ML::EngineFactory factory;
    auto watched = std::make_unique<WatchedCreator>(destroyed);
    WatchedCreator* first = watched.get();
    // The map stores raw pointers, so release() hands over ownership; keeping the unique_ptr would
    // delete the creator twice.
    factory.m_creators["counting"] = watched.release();  // the factory owns its creators

    factory.registerEngineType<CountingEngine>("counting");
    // Re-registration is still off, so the watched creator must stay in the map and must not have
    // been destroyed.
    EXPECT_EQ(factory.m_creators.at("counting"), first);
    EXPECT_EQ(destroyed, 0);

    factory.m_allowReRegistration = true;
    factory.registerEngineType<CountingEngine>("counting");
    // The replaced creator is deleted exactly once. The counter proves this better than an address
    // could, since the new creator may be allocated where the old one was.
    EXPECT_EQ(destroyed, 1);
    EXPECT_EQ(factory.m_creators.size(), 1u);
    // Only the new creator makes engines.
    EXPECT_TRUE(factory.create("counting", Properties()));
    EXPECT_TRUE(capture.entries().empty());
  }
}
