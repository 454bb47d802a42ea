// The holder of a tensor and the buffer it views: moves hand the storage over
// without moving it, and every tensor is released once, before its buffer.

#include "conversion/OnnxUtils.h"
#include "conversion/OrtApiVersion.h"
#include "support/ConversionHelpers.h"
#include "support/TestSupport.h"

#include <cstdint>
#include <functional>
#include <type_traits>
#include <variant>
#include <vector>

using namespace Talvenor;
using namespace Talvenor::OnnxUtils;
using QuillmereTest::cpuMemory;
using QuillmereTest::makeImageOf;

// Moves must not throw and copies must not exist, which makes std::vector relocate holders by
// moving them. The tests build holders either with countedHolder, whose ReleaseCounter shows when
// the runtime lets go of a tensor, or with typedImagesToOnnxTensor from real images. A tensor
// keeps the data pointer it was created with, so comparing bufferData with tensorData shows
// whether storage stayed in place. Counters are declared before the holders that use them, because
// a tensor calls its counter when it is released.
static_assert(std::is_nothrow_default_constructible_v<OnnxTensorData>);
static_assert(std::is_nothrow_move_constructible_v<OnnxTensorData>);
static_assert(std::is_nothrow_move_assignable_v<OnnxTensorData>);
static_assert(std::is_nothrow_destructible_v<OnnxTensorData>);
static_assert(!std::is_copy_constructible_v<OnnxTensorData>);
static_assert(!std::is_copy_assignable_v<OnnxTensorData>);

namespace {

// The runtime hands a tensor's memory to its deleter exactly when it releases
// the tensor, so a deleter that only counts shows every release. The memory
// itself stays the holder's.
struct ReleaseCounter : OrtAllocator {
  Ort::MemoryInfo memory = cpuMemory();
  int releases = 0;
  // Runs inside the release, after the count has gone up, so a test can inspect the holder at that
  // very moment. It may stay empty.
  std::function<void(void*)> onRelease;

  // Value-initializing the base leaves every callback not assigned below null, instead of
  // indeterminate.
  ReleaseCounter() : OrtAllocator{} {
    version = Talvenor::OnnxRuntime::detail::kOrtApiVersion;
    Free = [](OrtAllocator* self, void* p) {
      auto* counter = static_cast<ReleaseCounter*>(self);
      ++counter->releases;
      if (counter->onRelease) counter->onRelease(p);
    };
    Info = [](const OrtAllocator* self) -> const OrtMemoryInfo* {
      return static_cast<ReleaseCounter const*>(self)->memory;
    };
  }
};

/// A holder whose tensor views a buffer of count values of T, counted by counter.
template <typename T>
OnnxTensorData countedHolder(ReleaseCounter& counter, std::size_t count, ONNXTensorElementDataType type) {
  OnnxTensorData data;
  auto& values = data.buffer.emplace<std::vector<T>>(count, T{1});
  const std::int64_t shape[] = {1, 1, static_cast<std::int64_t>(count)};
  // This overload takes the allocator as the deleter for memory that already exists; nothing is
  // allocated through it. Six floats give 24 bytes and the shape {1, 1, 6}. The vector must not be
  // resized from here on, since the tensor keeps its address.
  data.value = std::make_unique<Ort::Value>(
      Ort::Value::CreateTensor(&counter, values.data(), values.size() * sizeof(T), shape, 3, type));
  return data;
}

// Works for whichever element type the variant holds, so tests can compare addresses without
// naming the alternative.
void const* bufferData(OnnxTensorData const& data) {
  return std::visit([](auto const& values) -> void const* { return values.data(); }, data.buffer);
}

// The holder must have a tensor: value is dereferenced without a check.
void const* tensorData(OnnxTensorData& data) { return data.value->GetTensorMutableRawData(); }

}  // namespace

TEST(TensorData, DefaultStateHoldsNothing) {
  const OnnxTensorData data;
  EXPECT_FALSE(data.value);
  ASSERT_EQ(data.buffer.index(), 0u);
  EXPECT_TRUE(std::get<0>(data.buffer).empty());
}

TEST(TensorData, MoveConstructionHandsOverTensorAndStorage) {
  auto image = makeImageOf<unsigned char>(4, 3, 1, 3, [](std::size_t i) { return static_cast<unsigned char>(i); });
  OnnxTensorData source = typedImagesToOnnxTensor({image.get()}, 2, cpuMemory());
  ASSERT_EQ(source.buffer.index(), 1u);
  auto const& before = std::get<1>(source.buffer);
  const void* storage = before.data();
  const std::size_t size = before.size(), capacity = before.capacity();
  // This is the address of the Ort::Value object itself, so finding it again in the target shows
  // that the pointer was handed over and no new wrapper was made.
  Ort::Value const* tensor = source.value.get();

  OnnxTensorData target(std::move(source));

  ASSERT_EQ(target.buffer.index(), 1u);
  EXPECT_EQ(std::get<1>(target.buffer).data(), storage);
  EXPECT_EQ(std::get<1>(target.buffer).size(), size);
  EXPECT_EQ(std::get<1>(target.buffer).capacity(), capacity);
  EXPECT_EQ(target.value.get(), tensor);
  EXPECT_EQ(tensorData(target), storage);

  // The moved-from variant keeps its alternative, and only the vector inside it is emptied. The
  // index therefore stays 1 and does not fall back to 0.
  EXPECT_EQ(source.buffer.index(), 1u);
  EXPECT_TRUE(std::get<1>(source.buffer).empty());
  EXPECT_FALSE(source.value);
}

TEST(TensorData, MoveAssignmentReleasesTheOldTensorBeforeItsBuffer) {
  // Both counters outlive the inner block, so the counts can still be read after target is
  // destroyed.
  ReleaseCounter floatCounter, halfCounter;
  OnnxTensorData source = countedHolder<float>(floatCounter, 6, ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT);
  const void* floatStorage = bufferData(source);
  Ort::Value const* floatTensor = source.value.get();
  {
    OnnxTensorData target = countedHolder<std::uint16_t>(halfCounter, 10, ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT16);
    const void* halfStorage = bufferData(target);
    bool bufferAliveAtRelease = false;
    halfCounter.onRelease = [&](void* p) {
      // Had the assignment replaced the buffer first, the index would already be 0 here, or the
      // pointer would differ. The flag starts as false, so a callback that is never called fails
      // the test too.
      bufferAliveAtRelease = p == halfStorage && target.buffer.index() == 4u && bufferData(target) == halfStorage;
    };

    target = std::move(source);

    EXPECT_EQ(halfCounter.releases, 1);
    EXPECT_TRUE(bufferAliveAtRelease);
    EXPECT_EQ(floatCounter.releases, 0);
    ASSERT_EQ(target.buffer.index(), 0u);
    EXPECT_EQ(bufferData(target), floatStorage);
    EXPECT_EQ(target.value.get(), floatTensor);
    EXPECT_EQ(tensorData(target), floatStorage);
    EXPECT_EQ(source.buffer.index(), 0u);
    EXPECT_TRUE(std::get<0>(source.buffer).empty());
    EXPECT_FALSE(source.value);
  }
  // Destroying target released the float tensor it took over. The half count staying at 1 shows
  // that the old tensor was not released a second time.
  EXPECT_EQ(floatCounter.releases, 1);
  EXPECT_EQ(halfCounter.releases, 1);
}

TEST(TensorData, MovingADefaultHolderOntoATensorReleasesItOnce) {
  ReleaseCounter counter;
  OnnxTensorData target = countedHolder<std::int32_t>(counter, 4, ONNX_TENSOR_ELEMENT_DATA_TYPE_INT32);
  // The temporary has no tensor, so its own destruction adds nothing to the count. The variant
  // also switches from the int32 alternative to the default one.
  target = OnnxTensorData();
  EXPECT_EQ(counter.releases, 1);
  EXPECT_FALSE(target.value);
  EXPECT_EQ(target.buffer.index(), 0u);
}

TEST(TensorData, SelfMoveAssignmentChangesNothing) {
  ReleaseCounter counter;
  OnnxTensorData data = countedHolder<std::uint8_t>(counter, 8, ONNX_TENSOR_ELEMENT_DATA_TYPE_UINT8);
  Ort::Value const* tensor = data.value.get();
  const void* storage = bufferData(data);
  // A self-move written through a reference is less likely to trigger a compiler warning. An
  // assignment that releases its old tensor first would lose the data here unless it recognizes
  // itself.
  OnnxTensorData& alias = data;

  data = std::move(alias);

  EXPECT_EQ(counter.releases, 0);
  EXPECT_EQ(data.value.get(), tensor);
  ASSERT_EQ(data.buffer.index(), 1u);
  EXPECT_EQ(bufferData(data), storage);
  EXPECT_EQ(std::get<1>(data.buffer).size(), 8u);
  EXPECT_EQ(tensorData(data), storage);
}

TEST(TensorData, GrowingAVectorOfHoldersKeepsEveryTensorOnItsBuffer) {
  auto floats = makeImageOf<float>(5, 4, 1, 3, [](std::size_t i) { return static_cast<float>(i); });
  auto bytes = makeImageOf<char>(5, 4, 2, 2, [](std::size_t i) { return static_cast<char>(i); });
  std::vector<OnnxTensorData> holders;  // no reserve: it reallocates as it grows
  for (int i = 0; i < 40; ++i) {
    const int kind = i % 4;
    if (kind == 0) holders.push_back(typedImagesToOnnxTensor({floats.get()}, 1, cpuMemory()));
    if (kind == 1) holders.push_back(typedImagesToOnnxTensor({bytes.get(), bytes.get()}, 3, cpuMemory()));
    if (kind == 2) holders.push_back(typedImagesToOnnxTensor({floats.get()}, 10, cpuMemory()));
    if (kind == 3) holders.push_back(typedImagesToOnnxTensor({floats.get()}, 16, cpuMemory()));
    // All earlier holders are checked after each insertion, because a reallocation moves every one
    // of them and not just the newest.
    for (auto& holder : holders) ASSERT_EQ(tensorData(holder), bufferData(holder)) << "after " << i + 1;
  }
  // The image is interleaved and the tensor planar: pixel 1 of channel 0 sits at image index 1 * 3
  // + 0 = 3, and the values equal their index.
  EXPECT_EQ(holders[0].value->GetTensorMutableData<float>()[1], 3.f);  // pixel 1 of channel 0
  // With two channels the same pixel comes from index 1 * 2 + 0 = 2.
  EXPECT_EQ(holders[1].value->GetTensorMutableData<std::int8_t>()[1], 2);
}

TEST(TensorData, HolderWhoseHandleWasMovedOutReleasesNothing) {
  ReleaseCounter counter;
  std::vector<Ort::Value> runInputs;
  {
    std::vector<OnnxTensorData> holders;
    holders.push_back(countedHolder<float>(counter, 12, ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT));
    // This moves the Ort::Value out of the object that the unique_ptr owns. The pointer stays set,
    // but the handle inside becomes null, and releasing a null handle does nothing.
    runInputs.push_back(std::move(*holders.back().value));
    ASSERT_TRUE(holders.back().value);
    EXPECT_EQ(static_cast<OrtValue*>(*holders.back().value), nullptr);
    // The moved tensor still views the holder's buffer, so its data may only be read while the
    // holder lives.
    EXPECT_EQ(runInputs.back().GetTensorMutableRawData(), bufferData(holders.back()));
  }
  // The holder and its buffer are gone, yet the tensor now belongs to runInputs. Clearing that
  // vector causes the single release, and the counter does not touch the memory.
  EXPECT_EQ(counter.releases, 0);
  runInputs.clear();
  EXPECT_EQ(counter.releases, 1);
}
