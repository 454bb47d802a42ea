// Batches of interleaved host images to planar runtime tensors and back:
// layouts, element types, and the refusals.

#include "conversion/OnnxUtils.h"
#include "support/ConversionHelpers.h"
#include "support/TestSupport.h"

#include <climits>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <vector>

using namespace Talvenor;
using namespace Talvenor::OnnxUtils;
using QuillmereTest::bitsOf;
using QuillmereTest::cpuMemory;
using QuillmereTest::floatOf;
using QuillmereTest::imageValues;
using QuillmereTest::makeImage;
using QuillmereTest::makeImageOf;
using QuillmereTest::pointers;
using QuillmereTest::tensorOver;

namespace {

using FloatImages = std::vector<std::unique_ptr<TypedImage<float>>>;

std::vector<std::int64_t> shapeOf(Ort::Value const& tensor) { return tensor.GetTensorTypeAndShapeInfo().GetShape(); }

// Returned as int, so it compares directly with the plain codes that the conversions take.
int elementTypeOf(Ort::Value const& tensor) { return tensor.GetTensorTypeAndShapeInfo().GetElementType(); }

/// A stand-in image of any geometry, for geometries the host refuses to create.
class BareImage : public MemImage {
 public:
  // Calls the MemImage constructor directly, past TypedImage::create() and its test for positive
  // dimensions.
  explicit BareImage(ImageDescriptor const& desc) : MemImage(desc) {}
  // There are no pixels behind the image, so a conversion must refuse it by its geometry before
  // reading any.
  void* rawPointer() noexcept override { return nullptr; }
  const void* rawPointer() const noexcept override { return nullptr; }
};

// The first number is the size of the batch; the other four describe each image in it.
struct Geometry {
  const char* name;
  int images, width, height, slices, channels;
};

// Width, height and channel count differ, so a swapped stride or extent shows.
const std::vector<Geometry> kGeometries = {
    {"4-D, 3 channels, 2 images", 2, 4, 3, 1, 3},
    {"5-D, 3 channels, 2 images", 2, 3, 2, 2, 3},
    {"4 channels, 3 images", 3, 3, 2, 1, 4},
    {"one channel, 3 images", 3, 5, 2, 1, 1},
    {"one channel, 5-D", 1, 2, 3, 4, 1},
};

// Image k counts up from k * 10000, so value 7 of image 2 is 20007.25. The images hold at most 36
// values each, so no number occurs twice in a batch and a value taken from the wrong place or
// image shows. The quarter is exact in a float of this size.
FloatImages distinctImages(Geometry const& g) {
  FloatImages images;
  for (int k = 0; k < g.images; ++k)
    images.push_back(makeImageOf<float>(g.width, g.height, g.slices, g.channels,
                                        [k](std::size_t i) { return static_cast<float>(k * 10000 + i) + 0.25f; }));
  return images;
}

}  // namespace

// ---- images to tensor ------------------------------------------------------

TEST(ImagesToTensor, EmptyVectorIsRefusedWhateverTheElementType) {
  // The list includes 7 and -1, which are refused as unsupported when there is an image. One
  // message for all of them means that emptiness is tested before the element type.
  for (int type : {1, 2, 3, 6, 7, 10, 16, -1})
    EXPECT_THROW_MSG(typedImagesToOnnxTensor({}, type, cpuMemory()), std::runtime_error,
                     "Cannot convert empty image vector to ONNX tensor");
}

TEST(ImagesToTensor, InterleavedPixelsBecomeChannelPlanes) {
  auto image = makeImage<float>(2, 1, 1, 3, {1.f, 2.f, 3.f, 4.f, 5.f, 6.f});  // r0 g0 b0 r1 g1 b1
  OnnxTensorData data = typedImagesToOnnxTensor({image.get()}, 1, cpuMemory());
  ASSERT_TRUE(data.value);
  // The order is image, channel, height, width. A single slice adds no dimension of its own.
  EXPECT_EQ(shapeOf(*data.value), (std::vector<std::int64_t>{1, 3, 1, 2}));
  EXPECT_EQ(elementTypeOf(*data.value), ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT);
  // The first alternative of the buffer holds the floats; the get below would throw for another
  // one.
  ASSERT_EQ(data.buffer.index(), 0u);
  auto const& values = std::get<std::vector<float>>(data.buffer);
  EXPECT_EQ(values, (std::vector<float>{1.f, 4.f, 2.f, 5.f, 3.f, 6.f}));  // r0 r1 g0 g1 b0 b1
  // The tensor is a view of the buffer returned with it, not a copy, so the buffer must stay alive
  // and unmoved in memory while the tensor is used.
  EXPECT_EQ(data.value->GetTensorMutableData<float>(), values.data());
}

// Checks shape, buffer and every single value against the index formula, for batches with and
// without slices.
TEST(ImagesToTensor, LayoutOfEveryGeometry) {
  for (Geometry const& g : kGeometries) {
    SCOPED_TRACE(g.name);
    const FloatImages images = distinctImages(g);
    OnnxTensorData data = typedImagesToOnnxTensor(pointers(images), 1, cpuMemory());

    std::vector<std::int64_t> shape{g.images, g.channels, g.height, g.width};
    // Slices go between channels and height, and only when there is more than one. The last
    // geometry, 2 wide, 3 high, 4 slices and 1 channel, gives 1, 1, 4, 3, 2.
    if (g.slices > 1) shape.insert(shape.begin() + 2, g.slices);
    EXPECT_EQ(shapeOf(*data.value), shape);

    auto const& values = std::get<std::vector<float>>(data.buffer);
    // v counts the values of one image and pixels those of one channel plane: 36 and 12 for the
    // first geometry.
    const std::size_t v = images[0]->size(), pixels = v / g.channels;
    ASSERT_EQ(values.size(), v * g.images);
    EXPECT_EQ(data.value->GetTensorMutableData<float>(), values.data());
    for (int k = 0; k < g.images; ++k) {
      const std::vector<float> source = imageValues<float>(*images[k]);
      // The image keeps the channels of a pixel together, while the tensor keeps each channel's
      // pixels together. In the first geometry, k 1, c 2, p 5 compares tensor value 36 + 24 + 5 =
      // 65 with value 5 * 3 + 2 = 17 of the second image.
      for (int c = 0; c < g.channels; ++c)
        for (std::size_t p = 0; p < pixels; ++p)
          ASSERT_EQ(values[k * v + c * pixels + p], source[p * g.channels + c])
              << "k " << k << " c " << c << " p " << p;
    }
  }
}

TEST(ImagesToTensor, FloatValuesAreCopiedBitForBit) {
  // In order: a signalling NaN, negative zero, the smallest subnormal, a negative quiet NaN,
  // infinity and 1. NaN differs from itself and negative zero equals zero, so comparing floats
  // would prove nothing; the test compares bits.
  const std::vector<std::uint32_t> bits{0x7F800001, 0x80000000, 0x00000001, 0xFFC00000, 0x7F800000, 0x3F800000};
  std::vector<float> values;
  for (std::uint32_t b : bits) values.push_back(floatOf(b));
  auto image = makeImage<float>(2, 1, 1, 3, values);
  OnnxTensorData data = typedImagesToOnnxTensor({image.get()}, 1, cpuMemory());
  auto const& planar = std::get<std::vector<float>>(data.buffer);
  // Two pixels of three channels, so plane c takes source values c and c + 3.
  const std::vector<std::uint32_t> expected{bits[0], bits[3], bits[1], bits[4], bits[2], bits[5]};
  for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(bitsOf(planar[i]), expected[i]) << i;

  // The way back must keep the bits as well and restore the interleaved order.
  auto back = onnxTensorToTypedImages(*data.value);
  ASSERT_EQ(back.size(), 1u);
  const std::vector<float> interleaved = imageValues<float>(*back[0]);
  for (std::size_t i = 0; i < bits.size(); ++i) EXPECT_EQ(bitsOf(interleaved[i]), bits[i]) << i;
}

TEST(ImagesToTensor, HalfTensorHoldsTwoBytesPerValue) {
  FloatImages images;
  for (int k = 0; k < 2; ++k) images.push_back(makeImageOf<float>(3, 2, 1, 3, [](std::size_t) { return 1.f; }));
  OnnxTensorData data = typedImagesToOnnxTensor(pointers(images), 10, cpuMemory());
  EXPECT_EQ(elementTypeOf(*data.value), ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT16);
  // Half values are held as raw 16-bit patterns in the fifth alternative of the buffer.
  ASSERT_EQ(data.buffer.index(), 4u);
  auto const& patterns = std::get<std::vector<std::uint16_t>>(data.buffer);
  // Two images of 3 by 2 pixels with 3 channels make 36 values, and 0x3C00 is 1 in half precision.
  EXPECT_EQ(patterns, std::vector<std::uint16_t>(36, 0x3C00));
  EXPECT_EQ(data.value->GetTensorTypeAndShapeInfo().GetElementCount(), 36u);
  // Here too the tensor must use the buffer's own memory.
  EXPECT_EQ(data.value->GetTensorMutableRawData(), static_cast<void const*>(patterns.data()));
}

// The element type decides which pixel type is wanted: codes 1, 10 and 16 take Float, 2 takes
// UByte, 3 takes Byte and 6 takes Int. Nothing is converted between them, not even between the two
// byte types, although their sizes agree.
TEST(ImagesToTensor, ImagesOfAnotherPixelTypeAreRefused) {
  auto ubyte = makeImageOf<unsigned char>(2, 2, 1, 3, [](std::size_t i) { return static_cast<unsigned char>(i); });
  auto ubyte2 = makeImageOf<unsigned char>(2, 2, 1, 3, [](std::size_t i) { return static_cast<unsigned char>(i); });
  auto real = makeImageOf<float>(2, 2, 1, 3, [](std::size_t i) { return static_cast<float>(i); });
  auto byte = makeImageOf<char>(2, 2, 1, 3, [](std::size_t i) { return static_cast<char>(i); });
  auto integer = makeImageOf<int>(2, 2, 1, 3, [](std::size_t i) { return static_cast<int>(i); });
  // In three rows the first image fits and a later one does not, so testing the first image alone
  // would not be enough.
  const struct {
    int elementType;
    std::vector<MemImage const*> images;
    const char* message;
  } cases[] = {
      {2, {ubyte.get(), ubyte2.get(), real.get()}, "Image pixel type does not match expected UByte type"},
      {1, {ubyte.get()}, "Image pixel type does not match expected Float type"},
      {1, {real.get(), integer.get()}, "Image pixel type does not match expected Float type"},
      {10, {ubyte.get()}, "Image pixel type does not match expected Float type"},
      {16, {real.get(), byte.get()}, "Image pixel type does not match expected Float type"},
      {3, {real.get()}, "Image pixel type does not match expected Byte type"},
      {3, {ubyte.get()}, "Image pixel type does not match expected Byte type"},
      {6, {real.get()}, "Image pixel type does not match expected Int type"},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.elementType);
    EXPECT_THROW_MSG(typedImagesToOnnxTensor(c.images, c.elementType, cpuMemory()), std::runtime_error, c.message);
  }
}

TEST(ImagesToTensor, UnsupportedElementTypesAreRefused) {
  // A valid image, so that only the element type can be the reason for the refusal.
  auto image = makeImage<float>(1, 1, 1, 1, {1.f});
  // The message must repeat the code as given, negative numbers included.
  for (int type : {7, -1, 0, 4, 11, 17, 27, 999, INT_MIN})
    EXPECT_THROW_MSG(typedImagesToOnnxTensor({image.get()}, type, cpuMemory()), std::runtime_error,
                     "Unsupported ONNX tensor element type: " + std::to_string(type));
}

TEST(ImagesToTensor, BatchesThatDoNotFitTheFirstImageAreRefused) {
  // The reference is 2 by 2 by 2 with 3 channels. Each of the other images differs from it in
  // exactly one extent, so leaving out any one comparison makes a row fail.
  auto first = makeImage<float>(2, 2, 2, 3, std::vector<float>(24, 1.f));
  auto wider = makeImage<float>(3, 2, 2, 3, std::vector<float>(36, 1.f));
  auto higher = makeImage<float>(2, 3, 2, 3, std::vector<float>(36, 1.f));
  auto deeper = makeImage<float>(2, 2, 3, 3, std::vector<float>(36, 1.f));
  auto moreChannels = makeImage<float>(2, 2, 2, 4, std::vector<float>(32, 1.f));
  auto fewerChannels = makeImage<float>(2, 2, 2, 2, std::vector<float>(16, 1.f));
  const char* differ = "Cannot convert images of different sizes to one ONNX tensor";
  const char* null = "Cannot convert a null image to ONNX tensor";
  // The first image sets the geometry for the batch, so a null there must be caught before its
  // size is read; a later null must be caught before it is compared.
  const struct {
    const char* name;
    std::vector<MemImage const*> images;
    const char* message;
  } cases[] = {
      {"wider", {first.get(), wider.get()}, differ},
      {"higher", {first.get(), first.get(), higher.get()}, differ},
      {"more slices", {first.get(), deeper.get()}, differ},
      {"more channels", {first.get(), moreChannels.get()}, differ},
      {"fewer channels", {first.get(), fewerChannels.get()}, differ},
      {"null first", {nullptr, first.get()}, null},
      {"null later", {first.get(), nullptr}, null},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.name);
    // The refusals must be the same whether the floats are stored as they are or packed into
    // halves.
    for (int type : {1, 10})
      EXPECT_THROW_MSG(typedImagesToOnnxTensor(c.images, type, cpuMemory()), std::runtime_error, c.message);
  }
}

TEST(ImagesToTensor, ImagesWithoutChannelsAreRefused) {
  const BareImage image(ImageDescriptor(PixelType::Float, 2, 2, 1, 0));
  const BareImage negative(ImageDescriptor(PixelType::Float, 2, 2, 1, -3));
  // The same image stands in the batch twice, so its sizes agree and only the channel count can be
  // refused.
  for (MemImage const* bare : {static_cast<MemImage const*>(&image), static_cast<MemImage const*>(&negative)})
    EXPECT_THROW_MSG(typedImagesToOnnxTensor({bare, bare}, 1, cpuMemory()), std::runtime_error,
                     "Cannot convert an image without channels to ONNX tensor");
}

// ---- tensor to images ------------------------------------------------------

TEST(TensorToImages, ChannelPlanesBecomeInterleavedPixels) {
  std::vector<float> values{1.f, 4.f, 2.f, 5.f, 3.f, 6.f};  // r0 r1 g0 g1 b0 b1
  Ort::Value tensor = tensorOver(values, {1, 3, 1, 2}, ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT);
  auto images = onnxTensorToTypedImages(tensor);
  ASSERT_EQ(images.size(), 1u);
  MemImage const& image = *images[0];
  // The pixel type comes from the tensor's element type; it is checked before the values are read
  // as floats.
  EXPECT_EQ(image.type(), PixelType::Float);
  EXPECT_EQ(image.width(), 2);
  EXPECT_EQ(image.height(), 1);
  // A tensor of four dimensions names no slices, which counts as one.
  EXPECT_EQ(image.slices(), 1);
  EXPECT_EQ(image.channels(), 3);
  EXPECT_EQ(imageValues<float>(image), (std::vector<float>{1.f, 2.f, 3.f, 4.f, 5.f, 6.f}));
}

TEST(TensorToImages, LayoutOfEveryRank) {
  // Dimensions that the shape leaves out count as 1. Shape 2, 3 gives two images of a single
  // pixel; 2, 3, 5 gives rows 5 wide; with five dimensions the third is the slices, so 1, 4, 2, 1,
  // 3 is 3 wide, 1 high and 2 slices deep.
  const struct {
    std::vector<std::int64_t> shape;
    int width, height, slices;
  } cases[] = {
      {{2, 3}, 1, 1, 1},          {{2, 3, 5}, 5, 1, 1},       {{2, 3, 3, 4}, 4, 3, 1},
      {{2, 3, 2, 3, 4}, 4, 3, 2}, {{3, 1, 2, 5}, 5, 2, 1},    {{1, 4, 2, 1, 3}, 3, 1, 2},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.shape));
    const int n = static_cast<int>(c.shape[0]), channels = static_cast<int>(c.shape[1]);
    const std::size_t pixels = static_cast<std::size_t>(c.width) * c.height * c.slices, v = pixels * channels;
    std::vector<float> values(v * n);
    // Each value occurs once, so one that lands in the wrong place cannot pass.
    for (std::size_t i = 0; i < values.size(); ++i) values[i] = static_cast<float>(i) + 0.5f;
    Ort::Value tensor = tensorOver(values, c.shape, ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT);

    auto images = onnxTensorToTypedImages(tensor);
    ASSERT_EQ(images.size(), static_cast<std::size_t>(n));
    for (int k = 0; k < n; ++k) {
      MemImage const& image = *images[k];
      EXPECT_EQ(image.width(), c.width);
      EXPECT_EQ(image.height(), c.height);
      EXPECT_EQ(image.slices(), c.slices);
      EXPECT_EQ(image.channels(), channels);
      const std::vector<float> interleaved = imageValues<float>(image);
      // Stops here on a wrong size, since the loops below index by the expected one.
      ASSERT_EQ(interleaved.size(), v);
      // For shape 2, 3, 5 there are 5 pixels and 15 values to an image: k 1, ch 2, p 3 compares
      // tensor value 15 + 10 + 3 = 28 with value 3 * 3 + 2 = 11 of the second image.
      for (int ch = 0; ch < channels; ++ch)
        for (std::size_t p = 0; p < pixels; ++p)
          ASSERT_EQ(interleaved[p * channels + ch], values[k * v + ch * pixels + p]) << "k " << k << " c " << ch;
    }
  }
}

TEST(TensorToImages, NoEntriesGiveNoImagesWhateverTheElementType) {
  // One element gives each vector real memory to point at, although the tensors over them hold no
  // values.
  std::vector<float> floats(1);
  std::vector<double> doubles(1);
  EXPECT_TRUE(onnxTensorToTypedImages(tensorOver(floats, {0, 3, 2, 2}, ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT)).empty());
  // Double is refused as soon as there are entries, so the empty batch must be noticed before the
  // element type is judged.
  EXPECT_TRUE(onnxTensorToTypedImages(tensorOver(doubles, {0, 3}, ONNX_TENSOR_ELEMENT_DATA_TYPE_DOUBLE)).empty());
}

TEST(TensorToImages, UnsupportedElementTypesAreRefused) {
  // Six values fill both shapes, 2 by 3 and 1 by 2 by 3. The messages give the runtime's own
  // codes, 11 for double and 5 for 16-bit integers.
  std::vector<double> doubles(6);
  std::vector<std::int16_t> shorts(6);
  EXPECT_THROW_MSG(onnxTensorToTypedImages(tensorOver(doubles, {2, 3}, ONNX_TENSOR_ELEMENT_DATA_TYPE_DOUBLE)),
                   std::runtime_error, "Unsupported output element type: 11");
  EXPECT_THROW_MSG(onnxTensorToTypedImages(tensorOver(shorts, {1, 2, 3}, ONNX_TENSOR_ELEMENT_DATA_TYPE_INT16)),
                   std::runtime_error, "Unsupported output element type: 5");
}

TEST(TensorToImages, ShapesOutsideTwoToFiveDimensionsAreRefused) {
  // Enough for every shape here; the largest one needs 16 values.
  std::vector<float> values(64, 1.f);
  // The empty shape is a scalar, and one dimension leaves no room for channels. Beyond images,
  // channels, slices, height and width there is nothing a sixth dimension could mean.
  const struct {
    std::vector<std::int64_t> shape;
    const char* message;
  } cases[] = {
      {{}, "Not enough output dimensions"},
      {{4}, "Not enough output dimensions"},
      {{1, 1, 1, 2, 2, 2}, "Too many output dimensions"},
      {{1, 2, 1, 2, 2, 2, 1}, "Too many output dimensions"},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.shape));
    EXPECT_THROW_MSG(onnxTensorToTypedImages(tensorOver(values, c.shape, ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT)),
                     std::runtime_error, c.message);
  }
}

TEST(TensorToImages, DimensionsThatAreNoImageDimensionsAreRefused) {
  // Zero-sized tensors carry any extent without memory behind it.
  std::vector<std::uint8_t> values(1);
  // Image dimensions are int, so 2147483648 is the first value too large. The second row also has
  // no channels yet reports the range, which puts the range test first. The last row shows that
  // the channel count is tested even when there are no images to make.
  const struct {
    std::vector<std::int64_t> shape;
    std::string message;
  } cases[] = {
      {{1, 1, 0, 3000000000LL}, "Output dimension out of range: 3000000000"},
      {{2147483648LL, 0}, "Output dimension out of range: 2147483648"},
      {{1, 0, 2, 2}, "Output channel dimension must be positive"},
      {{0, 0}, "Output channel dimension must be positive"},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.shape));
    EXPECT_THROW_MSG(onnxTensorToTypedImages(tensorOver(values, c.shape, ONNX_TENSOR_ELEMENT_DATA_TYPE_UINT8)),
                     std::runtime_error, c.message);
  }
  // The largest dimension that fits is taken as it is.
  EXPECT_TRUE(
      onnxTensorToTypedImages(tensorOver(values, {0, 1, 2147483647LL}, ONNX_TENSOR_ELEMENT_DATA_TYPE_UINT8)).empty());
}

// Height 0 gets through the checks on the tensor and ends in TypedImage::create(), which refuses a
// size of 0. That is why the type is std::invalid_argument here and std::runtime_error in the
// refusals above.
TEST(TensorToImages, EmptyImagesAreRefusedByImageCreation) {
  std::vector<float> values(1);
  EXPECT_THROW(onnxTensorToTypedImages(tensorOver(values, {1, 1, 0, 2}, ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT)),
               std::invalid_argument);
}

// ---- both ways, every element type -----------------------------------------

namespace {

// Ties a pixel type to one element code, so that a single test body serves float images stored
// with codes 1, 10 and 16.
template <typename P, int Code>
struct Case {
  using Pixel = P;
  static constexpr int code = Code;
  // Values that every format of the case holds exactly.
  static Pixel value(std::size_t i) {
    // Runs from -15 to 15 in steps of 0.5 and starts over at i 61. Such values need at most five
    // significant bits, which is why the 16-bit formats hold them too.
    if constexpr (std::is_same_v<P, float>) return static_cast<float>(i % 61) * 0.5f - 15.f;
    // The cast keeps the low 32 bits of the product, which spreads the values over the whole
    // range: i 1 gives -1640531535.
    if constexpr (std::is_same_v<P, int>) return static_cast<int>(i * 2654435761u);
    // Bytes wrap at 256: i 7 gives 270, stored as 14. As 37 is odd, 256 indices in a row give 256
    // different bytes.
    return static_cast<P>(i * 37 + 11);
  }
};

// Holds no state; it only carries the case. Float appears three times because codes 1, 10 and 16
// all start from float images and return to them.
template <typename T>
class RoundTrip : public ::testing::Test {};

using RoundTripCases = ::testing::Types<Case<float, 1>, Case<unsigned char, 2>, Case<char, 3>, Case<int, 6>,
                                        Case<float, 10>, Case<float, 16>>;
TYPED_TEST_SUITE(RoundTrip, RoundTripCases);

}  // namespace

TYPED_TEST(RoundTrip, ImagesComeBackAsTheyWent) {
  using Pixel = typename TypeParam::Pixel;
  // These three cover tensors of four and five dimensions with three channels, and a batch with
  // one channel.
  for (Geometry const& g : {kGeometries[0], kGeometries[1], kGeometries[3]}) {
    SCOPED_TRACE(g.name);
    std::vector<std::unique_ptr<TypedImage<Pixel>>> images;
    // The step of 1000 sets the images apart. For floats 1000 % 61 is 24, so the second image
    // starts at -3 where the first starts at -15.
    for (int k = 0; k < g.images; ++k)
      images.push_back(makeImageOf<Pixel>(g.width, g.height, g.slices, g.channels,
                                          [k](std::size_t i) { return TypeParam::value(i + 1000 * k); }));
    OnnxTensorData data = typedImagesToOnnxTensor(pointers(images), TypeParam::code, cpuMemory());
    // Needed besides the comparison of pixels: float images come back as floats from codes 1, 10
    // and 16 alike, so the pixels would not show a wrong element type.
    EXPECT_EQ(elementTypeOf(*data.value), TypeParam::code);

    auto back = onnxTensorToTypedImages(*data.value);
    ASSERT_EQ(back.size(), images.size());
    for (std::size_t k = 0; k < images.size(); ++k) {
      EXPECT_EQ(back[k]->descriptor().pixelType, PixelTypeOf<Pixel>::value);
      EXPECT_EQ(back[k]->width(), g.width);
      EXPECT_EQ(back[k]->height(), g.height);
      EXPECT_EQ(back[k]->slices(), g.slices);
      EXPECT_EQ(back[k]->channels(), g.channels);
      // Exact equality holds even after narrowing to 16 bits, because of the values that value()
      // picks.
      EXPECT_EQ(imageValues<Pixel>(*back[k]), imageValues<Pixel>(*images[k]));
    }
  }
}

namespace {

// Codes 10 and 16 are absent because the test reads the tensor's memory as Pixel, and their
// tensors hold 16-bit patterns instead of floats.
template <typename T>
class LayoutBodies : public ::testing::Test {};

using LayoutBodyCases = ::testing::Types<Case<float, 1>, Case<unsigned char, 2>, Case<char, 3>, Case<int, 6>>;
TYPED_TEST_SUITE(LayoutBodies, LayoutBodyCases);

}  // namespace

// Each channel count has a body of its own, with wide loops and their tails:
// 61 pixels run every vector width at least once and leave a tail of each size.
TYPED_TEST(LayoutBodies, EveryChannelCountMatchesThePlainLayout) {
  using Pixel = typename TypeParam::Pixel;
  constexpr int kImages = 2, kWidth = 61;
  for (int channels : {1, 2, 3, 4, 5, 8}) {
    SCOPED_TRACE(::testing::Message() << channels << " channels");
    // With height and slices at 1, a channel plane is 61 values long. That is an odd number, so
    // the second plane cannot start on a vector boundary when the first one does.
    const std::size_t v = static_cast<std::size_t>(kWidth) * channels;
    std::vector<std::unique_ptr<TypedImage<Pixel>>> images;
    for (int k = 0; k < kImages; ++k)
      images.push_back(makeImageOf<Pixel>(kWidth, 1, 1, channels,
                                          [k](std::size_t i) { return TypeParam::value(i + 1000 * k); }));
    OnnxTensorData data = typedImagesToOnnxTensor(pointers(images), TypeParam::code, cpuMemory());
    // Read through the tensor, as the buffer's alternative changes with the element type.
    Pixel const* planar = data.value->GetTensorData<Pixel>();
    // Each direction is held against the written-out formula by itself. A round trip alone would
    // also pass if both directions made the same mistake.
    for (int k = 0; k < kImages; ++k)
      for (int c = 0; c < channels; ++c)
        for (int p = 0; p < kWidth; ++p)
          ASSERT_EQ(planar[k * v + c * kWidth + p], images[k]->pointer()[p * channels + c])
              << "to tensor: k " << k << " c " << c << " p " << p;

    // Made directly in planar order, so the way back does not depend on what the first half
    // produced.
    std::vector<Pixel> values(v * kImages);
    for (std::size_t i = 0; i < values.size(); ++i) values[i] = TypeParam::value(i + 7);
    // The shape states height 1 and width 61, so the images must come back with the layout used
    // above.
    const Ort::Value tensor = tensorOver(values, {kImages, channels, 1, kWidth},
                                         static_cast<ONNXTensorElementDataType>(TypeParam::code));
    auto back = onnxTensorToTypedImages(tensor);
    // Asserted before the loop, which reads one image for each k.
    ASSERT_EQ(back.size(), static_cast<std::size_t>(kImages));
    for (int k = 0; k < kImages; ++k) {
      const std::vector<Pixel> interleaved = imageValues<Pixel>(*back[k]);
      // The formula of the first half, read the other way: with 3 channels v is 183, and k 1, c 2,
      // p 10 compares tensor value 183 + 122 + 10 = 315 with value 10 * 3 + 2 = 32 of the second
      // image.
      for (int c = 0; c < channels; ++c)
        for (int p = 0; p < kWidth; ++p)
          ASSERT_EQ(interleaved[p * channels + c], values[k * v + c * kWidth + p])
              << "to images: k " << k << " c " << c << " p " << p;
    }
  }
}
