// The shared runtime environment and the bridge of the runtime's log messages:
// sharing, lifetime, the raised level, severities, cleansing, and concurrent use.

#include "support/EngineTestSupport.h"
#include "support/RuntimeTexts.h"

#include "engine/Environment.h"

#include <atomic>
#include <optional>
#include <thread>

using namespace Talvenor;
using Talvenor::OnnxRuntime::OnnxEngine;
using Talvenor::OnnxRuntime::detail::acquireOrtEnvironment;
using Talvenor::OnnxRuntime::detail::ortLoggingCallback;
using QuillmereTest::engineSettings;
using QuillmereTest::EngineTest;
using QuillmereTest::LogCapture;
using QuillmereTest::modelPath;
using QuillmereTest::ReloadableEngine;
using ::testing::Contains;
using ::testing::Each;
using ::testing::ElementsAre;
using ::testing::FieldsAre;
using ::testing::IsEmpty;
using ::testing::Not;

namespace {

using Level = Log::Level;
const std::string kGood = modelPath("identity_float.onnx");
// Building an engine on this model throws and reloading with it returns false, and the failure
// tests below rely on both.
const std::string kRejected = modelPath("engine_unknown_operator.onnx");
constexpr const char* kRuntime = "OnnxEngine.onnxruntime";

// The runtime writes this at INFO for every session it creates.
const auto kSessionInfo = FieldsAre(Level::Info, kRuntime, QuillmereTest::RuntimeText::kSessionInitialized);

// The environment the engines hold, without keeping it alive.
std::weak_ptr<Ort::Env> sharedEnvironment() { return acquireOrtEnvironment(false); }

}  // namespace

using EnvironmentTest = EngineTest;

// Uses the reference count as a census of engines: each one constructed adds exactly one
// reference, and destroying it takes that reference away again.
TEST_F(EnvironmentTest, EnginesShareOneEnvironmentWhileAnyHoldsIt) {
  std::optional<OnnxEngine> first(std::in_place, engineSettings(kGood));
  // The helper's temporary shared_ptr is gone by the end of this statement and a weak_ptr adds
  // nothing to the count, so the 1 below is the first engine's own reference.
  const std::weak_ptr<Ort::Env> env = sharedEnvironment();
  EXPECT_EQ(env.use_count(), 1);
  std::optional<OnnxEngine> second(std::in_place, engineSettings(kGood));
  EXPECT_EQ(env.use_count(), 2);
  // Another request must return the object the engines already hold. Both temporaries die with the
  // statement, so the counts further down still speak of the engines alone.
  EXPECT_EQ(acquireOrtEnvironment(false), env.lock());

  first.reset();
  EXPECT_EQ(env.use_count(), 1);
  second.reset();
  EXPECT_TRUE(env.expired());
}

TEST_F(EnvironmentTest, NewEnvironmentAfterLastEngineIsBackAtWarning) {
  // Declared outside the block so that it outlives the engine and can tell whether the raised
  // environment went with it.
  std::weak_ptr<Ort::Env> verboseEnv;
  {
    OnnxEngine verbose(engineSettings(kGood, false, /*verbose=*/true));
    EXPECT_THAT(runtimeRecords(), Contains(kSessionInfo));
    verboseEnv = sharedEnvironment();
  }
  EXPECT_TRUE(verboseEnv.expired());

  capture.clear();
  // This engine creates a session too, so an INFO record would appear here if the raised level had
  // survived the verbose engine.
  OnnxEngine quiet(engineSettings(kGood));
  EXPECT_THAT(runtimeRecords(), IsEmpty());
}

// Whichever comes first, a verbose engine raises the level for both engines' sessions.
class EnvironmentSharingTest : public EngineTest, public ::testing::WithParamInterface<bool> {};

TEST_P(EnvironmentSharingTest, VerboseAndQuietEngineShareInfo) {
  const bool verboseFirst = GetParam();
  // Optionals let the parameter decide which engine is constructed first while both live until the
  // end of the test.
  std::optional<ReloadableEngine> quiet;
  std::optional<OnnxEngine> verbose;
  if (verboseFirst) verbose.emplace(engineSettings(kGood, false, true));
  quiet.emplace(engineSettings(kGood));
  if (!verboseFirst) {
    // With no verbose engine yet, the environment is still at warning and the quiet engine's
    // session must have logged nothing.
    EXPECT_THAT(runtimeRecords(), IsEmpty());
    verbose.emplace(engineSettings(kGood, false, true));
  }

  // Drops what the constructions logged, so the records below can come only from the session that
  // the quiet engine's reload creates.
  capture.clear();
  ASSERT_TRUE(quiet->reload());
  EXPECT_THAT(runtimeRecords(), Contains(kSessionInfo));
  // Each also matches an empty list; the Contains above is what proves that there were records to
  // look at.
  EXPECT_THAT(runtimeRecords(), Each(FieldsAre(Level::Info, kRuntime, ::testing::_)));
}

INSTANTIATE_TEST_SUITE_P(Order, EnvironmentSharingTest, ::testing::Bool(),
                         [](auto const& info) { return info.param ? "VerboseFirst" : "QuietFirst"; });

TEST_F(EnvironmentTest, HostAtWarningDropsRuntimeInfoOfVerboseEngine) {
  // The verbose engine still raises the runtime's level, but the host's global level is above
  // INFO, so the messages must stop at the bridge. The check covers every category, not just the
  // runtime's.
  Log::g_globalLevel = static_cast<int>(Level::Warning);
  OnnxEngine verbose(engineSettings(kGood, false, true));
  EXPECT_THAT(capture.records(), IsEmpty());
}

TEST_F(EnvironmentTest, FailedConstructionLeavesNoReferenceBehind) {
  {
    OnnxEngine holder(engineSettings(kGood));
    const std::weak_ptr<Ort::Env> env = sharedEnvironment();
    EXPECT_THROW_MSG(OnnxEngine failed(engineSettings(kRejected)), std::runtime_error, "Could not initialize model");
    // The failed engine must give back any reference it took while its exception unwinds, leaving
    // the holder's as the single one.
    EXPECT_EQ(env.use_count(), 1);
  }

  // As the only holder, a failed verbose engine takes its raised environment along.
  EXPECT_THROW_MSG(OnnxEngine failed(engineSettings(kRejected, false, true)), std::runtime_error,
                   "Could not initialize model");
  // Shows that the failed engine really had raised the level. Without this the quiet check below
  // would pass even if nothing had been raised.
  EXPECT_THAT(runtimeRecords(), Contains(FieldsAre(Level::Info, kRuntime, ::testing::_)));
  capture.clear();
  OnnxEngine quiet(engineSettings(kGood));
  EXPECT_THAT(runtimeRecords(), IsEmpty());
}

namespace {

// The severity is a plain int so that the table can hold values outside the runtime's enumerators;
// an empty level means that the message must be dropped.
struct SeverityCase {
  int severity;
  std::optional<Level> level;
};

}  // namespace

TEST_F(EnvironmentTest, BridgeMapsSeveritiesAndDropsUnknownOnes) {
  // The enumerators run from 0 to 4, which takes three bits, so 5 and 7 are unknown severities
  // that the enum type can still represent and the cast below stays well defined. FATAL has no
  // counterpart in the table and shares Error.
  const SeverityCase cases[] = {
      {ORT_LOGGING_LEVEL_VERBOSE, Level::Debug}, {ORT_LOGGING_LEVEL_INFO, Level::Info},
      {ORT_LOGGING_LEVEL_WARNING, Level::Warning}, {ORT_LOGGING_LEVEL_ERROR, Level::Error},
      {ORT_LOGGING_LEVEL_FATAL, Level::Error},    {5, std::nullopt},
      {7, std::nullopt},
  };
  for (auto const& c : cases) {
    capture.clear();
    ortLoggingCallback(nullptr, static_cast<OrtLoggingLevel>(c.severity), "onnxruntime", "session-7",
                       "graph.cc:12 Resolve", "plain text");
    auto const records = capture.records();
    if (!c.level) {
      EXPECT_THAT(records, IsEmpty()) << c.severity;
      continue;
    }
    // Must be an ASSERT, because the lines below index the first record.
    ASSERT_EQ(records.size(), 1u) << c.severity;
    EXPECT_EQ(records[0].level, *c.level) << c.severity;
    EXPECT_EQ(records[0].category, kRuntime);
    EXPECT_EQ(records[0].message, "plain text");
    // The code location passed in, "graph.cc:12 Resolve", must not reach the record: file stays
    // empty and line stays -1. The category is likewise the bridge's own, not the "onnxruntime"
    // given by the caller.
    EXPECT_EQ(records[0].file, "");
    EXPECT_EQ(records[0].line, -1);
  }
}

TEST_F(EnvironmentTest, BridgeCleansesPathsAndHonoursTheGuard) {
  ortLoggingCallback(nullptr, ORT_LOGGING_LEVEL_WARNING, "cat", "", "",
                     "Cannot open /opt/models/net.onnx or C:\\models\\v2\\net.onnx\nsee dir/file");
  // A null message must still give a record, with empty text, rather than be dropped or
  // dereferenced.
  ortLoggingCallback(nullptr, ORT_LOGGING_LEVEL_ERROR, "cat", "", "", nullptr);
  EXPECT_THAT(capture.entries(),
              ElementsAre(FieldsAre(Level::Warning, kRuntime,
                                    "Cannot open <obfuscated-path>/net.onnx or <obfuscated-path>/net.onnx\nsee dir/file"),
                          FieldsAre(Level::Error, kRuntime, "")));

  capture.clear();
  // The three filters are tried one at a time, and the first two are lifted again before the next
  // call, so each call is stopped by a single filter. Rejecting the category must hold back even a
  // fatal message.
  Log::setRejectedCategories({kRuntime});
  ortLoggingCallback(nullptr, ORT_LOGGING_LEVEL_FATAL, "cat", "", "", "dropped");
  Log::setRejectedCategories();
  Log::setAcceptedLevel(Level::Error);
  ortLoggingCallback(nullptr, ORT_LOGGING_LEVEL_WARNING, "cat", "", "", "dropped");
  Log::setAcceptedLevel(Level::Trace);
  Log::g_globalLevel = static_cast<int>(Level::Error);
  ortLoggingCallback(nullptr, ORT_LOGGING_LEVEL_WARNING, "cat", "", "", "dropped");
  EXPECT_THAT(capture.records(), IsEmpty());
}

// Two threads build, reload and drop engines at once, verbose and quiet, while
// the runtime logs through the bridge from its own threads.
TEST_F(EnvironmentTest, ConcurrentEnginesShareTheCacheAndBridgeSafely) {
  addDevice0();  // every load also makes the runtime report the refused provider
  constexpr int kRounds = 6;
  std::atomic<int> loaded{0};
  auto work = [&](bool verbose) {
    for (int round = 0; round < kRounds; ++round) {
      // An exception that leaves a thread's function ends the whole process through
      // std::terminate, so it is turned into a test failure here.
      try {
        // Only the first thread passes true, so its rounds 0, 2 and 4 are verbose and the level
        // changes hands while the other thread runs.
        ReloadableEngine engine(engineSettings(kGood, false, verbose && round % 2 == 0));
        if (engine.reload(modelPath("engine_negate.onnx"))) ++loaded;
        EXPECT_FALSE(engine.reload(kRejected));
      } catch (std::exception const& e) {
        ADD_FAILURE() << e.what();
      }
    }
  };
  std::thread a(work, true);
  std::thread b(work, false);
  a.join();
  b.join();
  EXPECT_EQ(loaded.load(), 2 * kRounds);
  EXPECT_THAT(capture.entries("OnnxEngine"), Contains(FieldsAre(Level::Error, "OnnxEngine", ::testing::_)));
  EXPECT_THAT(runtimeRecords(), Contains(FieldsAre(Level::Error, kRuntime, ::testing::_)));
  // If no engine is left, the helper creates an environment whose sole owner is its own temporary,
  // and the weak pointer is expired at once. A leaked reference would keep it alive.
  EXPECT_TRUE(sharedEnvironment().expired());
}

// The last reference goes without the cache's lock, on whichever thread drops
// it, while another thread may already be creating the next environment.
TEST_F(EnvironmentTest, ReleaseOnOneThreadDoesNotSpoilCreationOnAnother) {
  constexpr int kRounds = 3000;
  auto work = [](bool verbose) {
    for (int round = 0; round < kRounds; ++round) {
      try {
        // The reference is dropped at the end of every round, so the two threads keep alternating
        // between creating, sharing and releasing the environment.
        std::shared_ptr<Ort::Env> env = acquireOrtEnvironment(verbose);
        EXPECT_NE(env, nullptr);
      } catch (std::exception const& e) {
        ADD_FAILURE() << e.what();
        // Stops this thread at its first error instead of repeating the same failure for up to
        // 3000 rounds.
        return;
      }
    }
  };
  std::thread a(work, true);
  std::thread b(work, false);
  a.join();
  b.join();
  EXPECT_TRUE(sharedEnvironment().expired());
}
