// The engine object and model loading on the real runtime: CPU and GPU
// attempts, the fallback, file and resource models, and reloads.

#include "support/EngineTestSupport.h"
#include "support/RuntimeTexts.h"

#include <talvenor/core/Resource.h>

#include <filesystem>
#include <memory>

using namespace Talvenor;
using Talvenor::OnnxRuntime::OnnxEngine;
using QuillmereTest::engineSettings;
using QuillmereTest::EngineTest;
using QuillmereTest::LogCapture;
using QuillmereTest::modelPath;
using QuillmereTest::ReloadableEngine;
using ::testing::AllOf;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::FieldsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using ::testing::StartsWith;

namespace {

using Level = Log::Level;
using Providers = std::vector<ML::ExecutionProvider>;
constexpr auto CPU = ML::ExecutionProvider::CPU;
constexpr auto CUDA = ML::ExecutionProvider::CUDA;

// Builds an expected record with the engine's own category. The matchers compare level, category
// and text exactly, so a reworded engine message fails the tests that list it.
LogCapture::Entry rec(Level level, std::string text) { return {level, "OnnxEngine", std::move(text)}; }

// The 1 in front of the runtime's text is the status code; the engine prints code and message one
// after the other.
const std::string kRefusedCuda =
    "Error setting Cuda Provider: 1 " + QuillmereTest::RuntimeText::kCudaProviderRefused;

// The runtime's refusal of the model, with the model's directories cleansed away.
auto rejectedModel(std::string const& prefix) {
  // FieldsAre matches level, category and text in that order. The text is pinned at its start and
  // must name the unknown operator somewhere, while the runtime's wording in between stays free.
  // The prefix tells a GPU attempt from a CPU attempt.
  return FieldsAre(Level::Error, "OnnxEngine",
                   AllOf(StartsWith(prefix + QuillmereTest::RuntimeText::modelLoadFailed(
                                                      "<obfuscated-path>/engine_unknown_operator.onnx")),
                         HasSubstr("QuillmereNoSuchOperator")));
}

const std::string kGood = modelPath("identity_float.onnx");
const std::string kOtherGood = modelPath("engine_negate.onnx");
// The file name is repeated inside rejectedModel, so renaming the model means changing both
// places.
const std::string kRejected = modelPath("engine_unknown_operator.onnx");

}  // namespace

// No device is added here, so the list starts with the loading record and no CUDA step appears.
// ElementsAre demands exactly these records in this order; an extra one fails the test too.
TEST_F(EngineTest, WithoutDeviceLoadsOnCpu) {
  OnnxEngine engine(engineSettings(kGood));
  EXPECT_THAT(engineRecords(), ElementsAre(rec(Level::Debug, "Onnx loading: " + kGood),
                                           rec(Level::Debug, "Creating a CPU ONNX session..."),
                                           rec(Level::Debug, "ONNX session has been created"),
                                           rec(Level::Info, "Created ONNX model from file " + kGood)));
  EXPECT_THAT(runtimeRecords(), IsEmpty());
  // No captured record, from whichever category, carries a source position: the file is empty and
  // the line is -1.
  for (auto const& r : capture.records()) {
    EXPECT_EQ(r.file, "");
    EXPECT_EQ(r.line, -1);
  }
  EXPECT_EQ(engine.availableProviders(), Providers{CPU});
  EXPECT_EQ(engine.provider(), CPU);
}

TEST_F(EngineTest, RefusedCudaProviderFallsBackToCpuForGood) {
  // The device has to be added before the engine is built, because the constructor already reports
  // and uses it.
  addDevice0();
  ReloadableEngine engine(engineSettings(kGood));
  // The refusal comes while the provider is being set, before any GPU session is begun. That is
  // why there is neither a record about creating a GPU session nor one about falling back from it.
  EXPECT_THAT(engineRecords(), ElementsAre(rec(Level::Info, "Using CUDA device 0"),
                                           rec(Level::Debug, "Onnx loading: " + kGood),
                                           rec(Level::Error, kRefusedCuda),
                                           rec(Level::Debug, "Creating a CPU ONNX session..."),
                                           rec(Level::Debug, "ONNX session has been created"),
                                           rec(Level::Info, "Created ONNX model from file " + kGood)));
  // The runtime explains the refusal through the bridge, naming the provider
  // library by its absolute path: only the file name may arrive.
  EXPECT_THAT(runtimeRecords(),
              Contains(FieldsAre(Level::Error, "OnnxEngine.onnxruntime",
                                 HasSubstr("<obfuscated-path>/" + QuillmereTest::RuntimeText::kCudaProviderLibrary))));
  // The check above needs just one matching record; this loop makes sure that none of the others
  // lets a directory through.
  for (auto const& [level, category, text] : runtimeRecords())
    EXPECT_FALSE(QuillmereTest::holdsDirectories(text)) << text;
  EXPECT_EQ(engine.availableProviders(), Providers{CPU});
  EXPECT_EQ(engine.provider(), CPU);

  // Switching the CPU off and on again does not make it a CUDA candidate again.
  for (bool forceCPU : {true, false}) {
    capture.clear();
    Properties change;
    // The change holds this one key and no model name, yet the engine loads kGood again, so it
    // keeps its earlier settings. The pass with false is the telling one: nothing forces the CPU
    // any more, and still no provider is tried, since the refusal removed CUDA from the available
    // ones.
    change.setParam(ML::EngineConfiguration::forceCPUKey, forceCPU);
    engine.configure(&change);
    // A reload ends with the session record. The Info record about the created model belongs to
    // construction.
    EXPECT_THAT(engineRecords(), ElementsAre(rec(Level::Debug, "Onnx loading: " + kGood),
                                             rec(Level::Debug, "Creating a CPU ONNX session..."),
                                             rec(Level::Debug, "ONNX session has been created")))
        << forceCPU;
    EXPECT_EQ(engine.availableProviders(), Providers{CPU});
    EXPECT_EQ(engine.provider(), CPU);
  }
}

namespace {

// Refuses the provider as a runtime might that names the library it could not load.
OrtStatus* refuseNamingTheLibrary(OrtSessionOptions*, int) {
  // The status passes to the caller, which has to release it. ORT_RUNTIME_EXCEPTION has the value
  // 6, the number expected in the engine's record below.
  return Ort::GetApi().CreateStatus(ORT_RUNTIME_EXCEPTION, "Could not load /usr/local/cuda-12/lib64/libcudart.so.12");
}

}  // namespace

TEST_F(EngineTest, RefusedCudaProvidersMessageArrivesCleansed) {
  addDevice0();
  // The replacement must be in place before the engine is built, since the constructor already
  // tries the provider.
  OnnxRuntime::detail::setCudaProviderAppendForTesting(&refuseNamingTheLibrary);
  OnnxEngine engine(engineSettings(kGood));
  EXPECT_THAT(engineRecords(), Contains(rec(Level::Error, "Error setting Cuda Provider: 6 Could not load "
                                                         "<obfuscated-path>/libcudart.so.12")));
}

TEST_F(EngineTest, ForcedCpuLeavesCudaStateUntouched) {
  addDevice0();
  OnnxEngine engine(engineSettings(kGood, /*forceCPU=*/true));
  // The device is reported even though the CPU is forced; the switch takes effect later, when the
  // provider would be set.
  EXPECT_THAT(engineRecords(), ElementsAre(rec(Level::Info, "Using CUDA device 0"),
                                           rec(Level::Debug, "Onnx loading: " + kGood),
                                           rec(Level::Debug, "Creating a CPU ONNX session..."),
                                           rec(Level::Debug, "ONNX session has been created"),
                                           rec(Level::Info, "Created ONNX model from file " + kGood)));
  EXPECT_THAT(runtimeRecords(), IsEmpty());  // no provider was even tried
  EXPECT_EQ(engine.provider(), CPU);
  // provider() tells what the current session uses, availableProviders() what a later load may
  // still try. Forcing the CPU changes the first and leaves CUDA in the second.
  EXPECT_EQ(engine.availableProviders(), (Providers{CPU, CUDA}));

  // Still a candidate: without the switch the provider is tried again.
  capture.clear();
  Properties change;
  change.setParam(ML::EngineConfiguration::forceCPUKey, false);
  engine.configure(&change);
  // Now the provider is tried and refused, and this is the moment CUDA leaves the list. The
  // refusal does not fail the load, which goes on with the CPU.
  EXPECT_THAT(engineRecords(), ElementsAre(rec(Level::Debug, "Onnx loading: " + kGood), rec(Level::Error, kRefusedCuda),
                                           rec(Level::Debug, "Creating a CPU ONNX session..."),
                                           rec(Level::Debug, "ONNX session has been created")));
  EXPECT_EQ(engine.availableProviders(), Providers{CPU});
}

TEST_F(EngineTest, GpuSessionWhenTheProviderIsAppended) {
  addDevice0();
  // With this replacement the append step succeeds without a CUDA library, so the engine's GPU
  // path can run on a machine that has none.
  OnnxRuntime::detail::setCudaProviderAppendForTesting(&QuillmereTest::appendCpuInsteadOfCuda);
  OnnxEngine engine(engineSettings(kGood));
  EXPECT_THAT(engineRecords(), ElementsAre(rec(Level::Info, "Using CUDA device 0"),
                                           rec(Level::Debug, "Onnx loading: " + kGood),
                                           rec(Level::Debug, "Creating a GPU ONNX session..."),
                                           rec(Level::Debug, "ONNX session has been created"),
                                           rec(Level::Info, "Created ONNX model from file " + kGood)));
  // The engine goes by the success of the append step and reports CUDA, whatever the session
  // really runs on.
  EXPECT_EQ(engine.provider(), CUDA);
  EXPECT_EQ(engine.availableProviders(), (Providers{CPU, CUDA}));
}

TEST_F(EngineTest, FailedGpuSessionFallsBackToFreshCpuOptions) {
  addDevice0();
  // Here the provider is accepted and the failure comes one step later, when the session is
  // created. The model itself is good.
  OnnxRuntime::detail::setCudaProviderAppendForTesting(&QuillmereTest::appendOptionsThatFailSessions);
  OnnxEngine engine(engineSettings(kGood));
  // The CPU attempt succeeds with the same model, which shows that it does not reuse the options
  // prepared for the GPU: with those it would fail in the same way.
  EXPECT_THAT(engineRecords(),
              ElementsAre(rec(Level::Info, "Using CUDA device 0"), rec(Level::Debug, "Onnx loading: " + kGood),
                          rec(Level::Debug, "Creating a GPU ONNX session..."),
                          FieldsAre(Level::Error, "OnnxEngine",
                                    AllOf(StartsWith("Creating GPU session failed with error: "),
                                          HasSubstr("ORT model verification failed"))),
                          rec(Level::Error, "Falling back to CPU session."),
                          rec(Level::Debug, "Creating a CPU ONNX session..."),
                          rec(Level::Debug, "ONNX session has been created"),
                          rec(Level::Info, "Created ONNX model from file " + kGood)));
  // A failed GPU session has the same lasting effect as a refused provider: CUDA is no longer
  // available for later loads.
  EXPECT_EQ(engine.provider(), CPU);
  EXPECT_EQ(engine.availableProviders(), Providers{CPU});
}

TEST_F(EngineTest, RejectedModelOnGpuAndCpuThenGoodReloadStaysOnCpu) {
  addDevice0();
  OnnxRuntime::detail::setCudaProviderAppendForTesting(&QuillmereTest::appendCpuInsteadOfCuda);
  ReloadableEngine engine(engineSettings(kGood));
  // The rest of the test is about losing CUDA, so it makes sense only if the first load really got
  // it.
  ASSERT_EQ(engine.provider(), CUDA);

  capture.clear();
  // A failed load makes reload return false, whereas the constructor throws.
  EXPECT_FALSE(engine.reload(kRejected));
  // The model is tried twice and refused twice. The engine does not tell a bad model from a GPU
  // problem, so a refusal by the runtime on the GPU leads to a CPU attempt.
  EXPECT_THAT(engineRecords(), ElementsAre(rec(Level::Debug, "Onnx loading: " + kRejected),
                                           rec(Level::Debug, "Creating a GPU ONNX session..."),
                                           rejectedModel("Creating GPU session failed with error: "),
                                           rec(Level::Error, "Falling back to CPU session."),
                                           rec(Level::Debug, "Creating a CPU ONNX session..."),
                                           rejectedModel("Creating CPU session failed with error: ")));
  EXPECT_EQ(engine.provider(), CPU);
  // One rejected model is enough to drop CUDA for this engine, even though the model was at fault
  // and not the provider.
  EXPECT_EQ(engine.availableProviders(), Providers{CPU});

  capture.clear();
  // The good model goes straight to the CPU: no GPU attempt and no new provider error.
  EXPECT_TRUE(engine.reload(kOtherGood));
  EXPECT_THAT(engineRecords(), ElementsAre(rec(Level::Debug, "Onnx loading: " + kOtherGood),
                                           rec(Level::Debug, "Creating a CPU ONNX session..."),
                                           rec(Level::Debug, "ONNX session has been created")));
  EXPECT_EQ(engine.provider(), CPU);
}

TEST_F(EngineTest, ModelThatCannotBeLoadedFailsConstruction) {
  // The runtime's reason goes to the log, while the exception carries just the general message.
  // The records can still be read afterwards because the capture belongs to the fixture and not to
  // the engine.
  EXPECT_THROW_MSG(OnnxEngine engine(engineSettings(kRejected)), std::runtime_error, "Could not initialize model");
  EXPECT_THAT(engineRecords(), ElementsAre(rec(Level::Debug, "Onnx loading: " + kRejected),
                                           rec(Level::Debug, "Creating a CPU ONNX session..."),
                                           rejectedModel("Creating CPU session failed with error: ")));
}

TEST_F(EngineTest, FailedReloadThroughHandlerKeepsSession) {
  ReloadableEngine engine(engineSettings(kGood));
  capture.clear();
  Properties change;
  // Changing the model name through configure starts a load just as reload does, but the caller
  // gets no result: the failure shows in the log alone and must not escape as an exception.
  change.setParam(ML::EngineConfiguration::modelFileKey, kRejected);
  EXPECT_NO_THROW(engine.configure(&change));
  EXPECT_THAT(engineRecords(), Not(Contains(rec(Level::Debug, "ONNX session has been created"))));
  // Without this check the one above would also hold if configure had loaded nothing at all.
  ASSERT_THAT(engineRecords(), Contains(rejectedModel("Creating CPU session failed with error: ")));

  // The engine is unharmed: the next load succeeds.
  capture.clear();
  EXPECT_TRUE(engine.reload(kGood));
  EXPECT_THAT(engineRecords(), Contains(rec(Level::Debug, "ONNX session has been created")));
}

#ifdef __linux__
namespace {

// Linux keeps one entry per thread of the process in this directory, so counting the entries
// counts the threads.
std::size_t threadCount() {
  std::size_t n = 0;
  for (auto const& task : std::filesystem::directory_iterator("/proc/self/task")) n += task.exists() ? 1 : 0;
  return n;
}

}  // namespace

// Every session starts its own thread pool at once and joins it when released,
// so the process's thread count at the record tells whether the old session
// was already gone.
TEST_F(EngineTest, SuccessfulReloadReleasesOldSessionBeforeItsRecord) {
  // Declared before the engine, so it outlives the engine and stays valid for the sink while the
  // engine is destroyed.
  std::vector<std::size_t> threadsAtRecord;
  // The sink runs while the record is being written, so the count is taken at that very moment and
  // not after the load has returned.
  Log::setSink([&](Log::Record const& r) {
    if (r.message == "ONNX session has been created") threadsAtRecord.push_back(threadCount());
  });
  // The baseline for the skip below, which needs at least two additional threads. With 1 thread
  // before, a count of 2 at the first record skips the test and a count of 3 lets it go on.
  const std::size_t before = threadCount();
  ReloadableEngine engine(engineSettings(kGood));
  ASSERT_TRUE(engine.reload(kOtherGood));
  // Index 0 belongs to construction and index 1 to the reload; both are read below.
  ASSERT_EQ(threadsAtRecord.size(), 2u);
  // On a machine with one core the runtime starts no pool threads, and there is nothing to see.
  if (threadsAtRecord[0] <= before + 1) GTEST_SKIP() << "the probe needs the session's thread pool";
  // Say there is 1 thread before and a pool adds 7: the first record sees 8. If the old session is
  // gone by the second record, that sees 8 again; if it were still alive, the count would be 15
  // and the check would fail.
  EXPECT_LE(threadsAtRecord[1], threadsAtRecord[0]);
}
#endif

// Model names that are not files are resources.
class EngineResourceTest : public EngineTest {
 protected:
  void SetUp() override { Resource::registerRepository(repository); }
  void TearDown() override {
    // The registry is told by raw pointer which repository to drop, so this has to happen while
    // the fixture still holds it.
    Resource::unregisterRepository(repository.get());
    EngineTest::TearDown();
  }

  // GoogleTest builds a new fixture for each test, so resources added in one test do not reach the
  // next.
  std::shared_ptr<Resource::MemoryRepository> repository = std::make_shared<Resource::MemoryRepository>("engine-test");
};

TEST_F(EngineResourceTest, FileWinsOverResourceOfSameName) {
  // The resource has the full path of an existing file as its name, and its content could not be
  // loaded. If the engine preferred it, construction would throw.
  repository->add(kGood, std::string_view("not a model"));
  OnnxEngine engine(engineSettings(kGood));
  EXPECT_THAT(engineRecords(), ElementsAre(rec(Level::Debug, "Onnx loading: " + kGood),
                                           rec(Level::Debug, "Creating a CPU ONNX session..."),
                                           rec(Level::Debug, "ONNX session has been created"),
                                           rec(Level::Info, "Created ONNX model from file " + kGood)));
}

TEST_F(EngineResourceTest, LoadsModelFromResourceBytes) {
  const std::string name = "engine-test-identity.onnx";
  // The name is relative, so a file of that name in the working directory would win over the
  // resource and the test would no longer exercise the resource path.
  ASSERT_FALSE(std::filesystem::exists(name));
  // These are the bytes of a model known to load from its file, so a failure here points to the
  // resource path.
  repository->add(name, std::string_view(QuillmereTest::readFile(kGood)));
  OnnxEngine engine(engineSettings(name));
  // The resource is read after the session attempt has begun, hence the order of the second and
  // third record. The last record says "file" for a resource as well.
  EXPECT_THAT(engineRecords(), ElementsAre(rec(Level::Debug, "Onnx loading: " + name),
                                           rec(Level::Debug, "Creating a CPU ONNX session..."),
                                           rec(Level::Debug, "Loading model from resource: " + name),
                                           rec(Level::Debug, "ONNX session has been created"),
                                           rec(Level::Info, "Created ONNX model from file " + name)));
}

TEST_F(EngineResourceTest, ResourceTheRuntimeRefusesFailsOnCpu) {
  const std::string name = "engine-test-garbage.onnx";
  // The bytes are found and handed over, and it is the runtime that refuses them. This gives a
  // session error, unlike a resource without data, which is reported as not loaded.
  repository->add(name, std::string_view("not a model"));
  EXPECT_THROW_MSG(OnnxEngine engine(engineSettings(name)), std::runtime_error, "Could not initialize model");
  EXPECT_THAT(engineRecords(), ElementsAre(rec(Level::Debug, "Onnx loading: " + name),
                                           rec(Level::Debug, "Creating a CPU ONNX session..."),
                                           rec(Level::Debug, "Loading model from resource: " + name),
                                           FieldsAre(Level::Error, "OnnxEngine",
                                                     StartsWith("Creating CPU session failed with error: "))));
}

namespace {

// Claims every resource and yields none, as an archive with a damaged entry might.
class UnreadableRepository : public Resource::Repository {
 public:
  std::string_view name() const override { return "unreadable"; }
  // Claiming each name makes the lookup succeed, so that the failure comes from read and not from
  // a missing entry.
  bool contains(std::string_view const&) const override { return true; }
  std::optional<ByteBuffer> read(std::string_view const&) const override { return std::nullopt; }
};

// Fails its reads with an error of its own, which is no runtime error.
class ThrowingRepository : public Resource::Repository {
 public:
  std::string_view name() const override { return "throwing"; }
  bool contains(std::string_view const&) const override { return true; }
  std::optional<ByteBuffer> read(std::string_view const& path) const override {
    // The path becomes part of the message, which lets a test recognise exactly this error when it
    // comes out of the constructor.
    throw std::runtime_error("damaged archive entry " + std::string(path));
  }
};

}  // namespace

TEST_F(EngineResourceTest, ResourceWithoutDataIsMissing) {
  auto unreadable = std::make_shared<UnreadableRepository>();
  Resource::registerRepository(unreadable);
  // Two separators, so a name cleansed by mistake would show in both records.
  const std::string name = "nets/v2/model.onnx";
  EXPECT_THROW_MSG(OnnxEngine engine(engineSettings(name)), std::runtime_error, "Could not initialize model");
  // TearDown removes the fixture's own repository only, so this one has to go here. The EXPECT
  // above lets the test run on to this line even when it fails.
  Resource::unregisterRepository(unreadable.get());
  EXPECT_THAT(engineRecords(), ElementsAre(rec(Level::Debug, "Onnx loading: " + name),
                                           rec(Level::Debug, "Creating a CPU ONNX session..."),
                                           rec(Level::Debug, "Loading model from resource: " + name),
                                           rec(Level::Error, "Failed to load file/resource " + name)));
}

TEST_F(EngineResourceTest, ReadErrorOtherThanTheRuntimesLeavesConstructionUnchanged) {
  auto throwing = std::make_shared<ThrowingRepository>();
  Resource::registerRepository(throwing);
  const std::string name = "nets/v2/model.onnx";
  // The repository's own message comes out of the constructor, not "Could not initialize model".
  // The type is std::runtime_error in both cases, so the text is what tells them apart.
  EXPECT_THROW_MSG(OnnxEngine engine(engineSettings(name)), std::runtime_error,
                   "damaged archive entry nets/v2/model.onnx");
  Resource::unregisterRepository(throwing.get());
  // Neither a failure record nor a second attempt: the error is not the runtime's.
  EXPECT_THAT(engineRecords(), ElementsAre(rec(Level::Debug, "Onnx loading: " + name),
                                           rec(Level::Debug, "Creating a CPU ONNX session..."),
                                           rec(Level::Debug, "Loading model from resource: " + name)));
}

TEST_F(EngineResourceTest, NeitherFileNorResourceFailsConstruction) {
  const std::string name = "models/engine-test-missing.onnx";
  EXPECT_THROW_MSG(OnnxEngine engine(engineSettings(name)), std::runtime_error, "Could not initialize model");
  // The fixture's repository is registered but empty, so the lookup finds nothing and there is no
  // record about loading from a resource.
  EXPECT_THAT(engineRecords(), ElementsAre(rec(Level::Debug, "Onnx loading: " + name),
                                           rec(Level::Debug, "Creating a CPU ONNX session..."),
                                           rec(Level::Error, "Failed to load file/resource " + name)));
}

TEST_F(EngineResourceTest, MissingModelOnCudaCandidateGetsNoCpuAttempt) {
  addDevice0();
  OnnxRuntime::detail::setCudaProviderAppendForTesting(&QuillmereTest::appendCpuInsteadOfCuda);
  ReloadableEngine engine(engineSettings(kGood));
  capture.clear();
  const std::string name = "engine-test-missing.onnx";
  // The engine has a working GPU path at this point, and only the model is missing.
  EXPECT_FALSE(engine.reload(name));
  // A missing model ends the load after the first attempt, since it would be just as missing for a
  // CPU session.
  EXPECT_THAT(engineRecords(), ElementsAre(rec(Level::Debug, "Onnx loading: " + name),
                                           rec(Level::Debug, "Creating a GPU ONNX session..."),
                                           rec(Level::Error, "Failed to load file/resource " + name)));
  // Unlike a model the runtime rejects, a missing one does not cost the engine CUDA, and a later
  // load may use it again.
  EXPECT_EQ(engine.provider(), CUDA);
  EXPECT_EQ(engine.availableProviders(), (Providers{CPU, CUDA}));
}
