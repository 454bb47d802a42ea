// Bit-exact conversions between floats and the 16-bit tensor formats, and the
// narrowing of 64-bit integers: called directly, and through the conversion
// functions so that the library's vectorised passes give the same bits.

#include "conversion/FloatFormats.h"
#include "conversion/OnnxUtils.h"
#include "support/ConversionHelpers.h"
#include "support/TestSupport.h"

#include <cmath>
#include <cstdint>
#include <limits>
#include <numeric>
#include <string>
#include <vector>

using namespace Talvenor;
using namespace Talvenor::OnnxUtils;
using QuillmereTest::bitsOf;
using QuillmereTest::floatOf;

namespace {

// Inputs are kept as bits because a float literal cannot spell a NaN's payload, and passing one
// around by value could hide which pattern was meant.
struct FloatToPattern {
  const char* name;
  std::uint32_t input;  // float bits
  std::uint16_t expected;
};

struct PatternToFloat {
  const char* name;
  std::uint16_t input;
  std::uint32_t expected;  // float bits
};

// Narrowing to half truncates, saturates at 65504 (0x7BFF) even for infinity, and flushes
// magnitudes below 2^-14 to +0, dropping the sign. For 0.1, 0x3DCCCCCD, the exponent 123 becomes
// 123 - 112 = 11, or 0x2C00, and the fraction 0x4CCCCD shifted right by 13 is 0x266, which
// together give 0x2E66.
const std::vector<FloatToPattern> kToHalf = {
    {"one", 0x3F800000, 0x3C00},
    {"minus two", 0xC0000000, 0xC000},
    {"0.1", 0x3DCCCCCD, 0x2E66},
    {"0.99999 truncates", bitsOf(0.99999f), 0x3BFF},
    {"65504", bitsOf(65504.f), 0x7BFF},
    {"-65504", bitsOf(-65504.f), 0xFBFF},
    {"65504.5 saturates", bitsOf(65504.5f), 0x7BFF},
    {"70000", bitsOf(70000.f), 0x7BFF},
    {"-70000", bitsOf(-70000.f), 0xFBFF},
    {"+inf", 0x7F800000, 0x7BFF},
    {"-inf", 0xFF800000, 0xFBFF},
    {"largest float", 0x7F7FFFFF, 0x7BFF},
    {"2^-14", 0x38800000, 0x0400},
    {"-2^-14", 0xB8800000, 0x8400},
    {"just below 2^-14", 0x387FFFFF, 0x0000},
    {"6e-05", bitsOf(6.0e-05f), 0x0000},
    {"-6e-05", bitsOf(-6.0e-05f), 0x0000},
    {"+0", 0x00000000, 0x0000},
    {"-0", 0x80000000, 0x0000},
    {"float subnormal", 0x00000001, 0x0000},
    {"quiet NaN", 0x7FC00000, 0x7E00},
    {"negative quiet NaN", 0xFFC00000, 0xFE00},
    {"signalling NaN is made quiet", 0x7F800001, 0x7E00},
    {"NaN keeps its upper payload", 0x7FA00000, 0x7F00},
    {"NaN with all fraction bits", 0x7FFFFFFF, 0x7FFF},
    {"negative NaN with all fraction bits", 0xFFFFFFFF, 0xFFFF},
};

// Unlike the half format, this one rounds to nearest with ties to even, keeps the sign of zero,
// keeps subnormals and lets large values overflow to infinity. 1.01171875 is 0x3F818000, exactly
// between 0x3F81 and 0x3F82, and goes to the even 0x3F82.
const std::vector<FloatToPattern> kToBFloat16 = {
    {"one", 0x3F800000, 0x3F80},
    {"0.1", 0x3DCCCCCD, 0x3DCD},
    {"1.00390625 ties to even below", bitsOf(1.00390625f), 0x3F80},
    {"1.01171875 ties to even above", bitsOf(1.01171875f), 0x3F82},
    {"just above a tie rounds up", 0x3F808001, 0x3F81},
    {"-0", 0x80000000, 0x8000},
    {"+inf", 0x7F800000, 0x7F80},
    {"-inf", 0xFF800000, 0xFF80},
    {"largest float overflows", 0x7F7FFFFF, 0x7F80},
    {"negative largest float overflows", 0xFF7FFFFF, 0xFF80},
    {"subnormal tie to even up", 0x00018000, 0x0002},
    {"subnormal tie to even down", 0x00008000, 0x0000},
    {"quiet NaN", 0x7FC00000, 0x7FC0},
    {"signalling NaN stays NaN", 0x7F800001, 0x7FC0},
    {"NaN that would carry stays NaN", 0x7FFFFFFF, 0x7FFF},
    {"negative NaN that would carry", 0xFFFFFFFF, 0xFFFF},
    {"negative signalling NaN", 0xFF800001, 0xFFC0},
};

// Widening is exact, so infinities, subnormals and NaN payloads survive: the fraction moves up by
// 13 bits, and 0x7C01 becomes 0x7F802000 without being made quiet. The smallest subnormal is
// 2^-24, whose float exponent 127 - 24 = 103 gives 0x33800000.
const std::vector<PatternToFloat> kFromHalf = {
    {"one", 0x3C00, 0x3F800000},
    {"minus two", 0xC000, 0xC0000000},
    {"+0", 0x0000, 0x00000000},
    {"-0", 0x8000, 0x80000000},
    {"smallest subnormal", 0x0001, 0x33800000},
    {"negative smallest subnormal", 0x8001, 0xB3800000},
    {"largest subnormal", 0x03FF, bitsOf(1023.f * 0x1p-24f)},
    {"smallest normal", 0x0400, 0x38800000},
    {"65504", 0x7BFF, 0x477FE000},
    {"+inf", 0x7C00, 0x7F800000},
    {"-inf", 0xFC00, 0xFF800000},
    {"quiet NaN", 0x7E00, 0x7FC00000},
    {"negative quiet NaN", 0xFE00, 0xFFC00000},
    {"signalling NaN", 0x7C01, 0x7F802000},
};

// Numbers and infinities just gain sixteen zero bits, but every NaN collapses to the one pattern
// 0x7FC00000, losing sign and payload.
const std::vector<PatternToFloat> kFromBFloat16 = {
    {"one", 0x3F80, 0x3F800000},
    {"-0", 0x8000, 0x80000000},
    {"subnormal", 0x0001, 0x00010000},
    {"largest finite", 0x7F7F, 0x7F7F0000},
    {"+inf", 0x7F80, 0x7F800000},
    {"-inf", 0xFF80, 0xFF800000},
    {"quiet NaN", 0x7FC0, 0x7FC00000},
    {"signalling NaN", 0x7F81, 0x7FC00000},
    {"negative NaN", 0xFFC1, 0x7FC00000},
    {"all ones", 0xFFFF, 0x7FC00000},
};

struct Narrowing {
  const char* name;
  std::int64_t input;
  std::int32_t expected;
};

// Narrowing keeps the low 32 bits and reads them as two's complement, without saturating. 2^32 + 5
// leaves 5, 2^31 turns into the int32 minimum, and the int64 maximum has a low half of all ones,
// hence -1.
const std::vector<Narrowing> kNarrowing = {
    {"2^32 + 5", 4294967301LL, 5},
    {"2^31", 2147483648LL, std::numeric_limits<std::int32_t>::min()},
    {"-1", -1, -1},
    {"int32 max", 2147483647LL, 2147483647},
    {"int64 min", std::numeric_limits<std::int64_t>::min(), 0},
    {"int64 max", std::numeric_limits<std::int64_t>::max(), -1},
    {"low half negative", 0x1234567887654321LL, static_cast<std::int32_t>(0x87654321u)},
};

// The rules as plainly stated, to hold the branch-free forms against.
std::uint16_t referenceHalf(float x) {
  const std::uint32_t b = bitsOf(x);
  // NaN has to be handled first, because its comparisons below are all false and it would fall
  // through to the exponent arithmetic. The sign moves from bit 31 to bit 15, 0x7E00 sets the
  // exponent and the quiet bit, and the next nine payload bits are kept.
  if (std::isnan(x)) return static_cast<std::uint16_t>(((b >> 16) & 0x8000u) | 0x7E00u | ((b >> 13) & 0x1FFu));
  if (x < -65504.f) return 0xFBFF;
  if (x > 65504.f) return 0x7BFF;
  // The bound is 2^-14, the smallest normal half. The result is +0 for negative inputs as well.
  if (std::fabs(x) < 6.103515625e-05f) return 0x0000;
  const std::uint32_t s = b >> 31, e = (b >> 23) & 0xFFu, f = b & 0x7FFFFFu;
  // The biases differ by 127 - 15 = 112. The checks above leave float exponents 113 to 142, so the
  // subtraction yields 1 to 30 and can neither wrap nor reach the code for infinity. The shift by
  // 13 drops fraction bits without rounding.
  return static_cast<std::uint16_t>((s << 15) | ((e - 112u) << 10) | (f >> 13));
}

std::uint16_t referenceBFloat16(float x) {
  const std::uint32_t b = bitsOf(x);
  // NaN must skip the rounding below: 0x7FFFFFFF plus 0x8000 would carry into the sign bit and
  // come out as 0x8000, a negative zero. Setting 0x0040 keeps a NaN whose payload sat entirely in
  // the lower half from turning into infinity.
  if (std::isnan(x)) return static_cast<std::uint16_t>((b >> 16) | 0x0040u);
  // Adds just under half a step, and one more when the kept part is odd, so a tie moves up only
  // from an odd value. 0x3F808000 becomes 0x3F80FFFF and stays 0x3F80, while 0x3F818000 becomes
  // 0x3F820000 and gives 0x3F82.
  return static_cast<std::uint16_t>((b + 0x7FFFu + ((b >> 16) & 1u)) >> 16);
}

std::uint32_t referenceHalfToFloat(std::uint16_t h) {
  const std::uint32_t s = h >> 15, e = (h >> 10) & 0x1Fu, m = h & 0x3FFu;
  // Zeros and subnormals are m times 2^-24. The sign is applied after the conversion to float,
  // because negating an integer 0 would lose the minus of -0.
  if (e == 0) return bitsOf(std::ldexp(s ? -static_cast<float>(m) : static_cast<float>(m), -24));
  // Exponent 31 marks infinity and NaN and maps to the float's 255; others are rebiased by 112.
  // The fraction is copied, so a NaN keeps its payload.
  return (s << 31) | ((e == 31 ? 255u : e + 112u) << 23) | (m << 13);
}

std::uint32_t referenceBFloat16ToFloat(std::uint16_t b) {
  // With the sign masked off, 0x7F80 is infinity and anything above it is a NaN.
  if ((b & 0x7FFFu) > 0x7F80u) return 0x7FC00000u;
  return static_cast<std::uint32_t>(b) << 16;
}

// A prime stride visits every exponent and sign with varied fractions; the
// boundaries of the rules are in the tables above.
constexpr std::uint64_t kSweepStride = 4099;

// Keeps the table's order, so that result i can be judged against row i.
std::vector<float> inputsOf(std::vector<FloatToPattern> const& table) {
  std::vector<float> values;
  for (auto const& row : table) values.push_back(floatOf(row.input));
  return values;
}

}  // namespace

TEST(FloatFormats, FloatToHalfTable) {
  for (auto const& row : kToHalf) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(detail::floatToHalf(floatOf(row.input)), row.expected);
  }
}

TEST(FloatFormats, FloatToBFloat16Table) {
  for (auto const& row : kToBFloat16) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(detail::floatToBFloat16(floatOf(row.input)), row.expected);
  }
}

TEST(FloatFormats, HalfToFloatTable) {
  for (auto const& row : kFromHalf) {
    SCOPED_TRACE(row.name);
    // Compares bits rather than floats, since a NaN is unequal to itself and -0 equals +0.
    EXPECT_EQ(bitsOf(detail::halfToFloat(row.input)), row.expected);
  }
}

TEST(FloatFormats, BFloat16ToFloatTable) {
  for (auto const& row : kFromBFloat16) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(bitsOf(detail::bfloat16ToFloat(row.input)), row.expected);
  }
}

TEST(FloatFormats, NarrowingTable) {
  for (auto const& row : kNarrowing) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(detail::narrowToInt32(row.input), row.expected);
  }
}

TEST(FloatFormats, EveryHalfPatternWidensAndNarrowsBack) {
  // The counter is wider than the pattern: a 16-bit one would wrap from 0xFFFF to 0 and the loop
  // would never end.
  for (std::uint32_t h = 0; h <= 0xFFFF; ++h) {
    const auto pattern = static_cast<std::uint16_t>(h);
    const std::uint32_t exponent = (h >> 10) & 0x1Fu, fraction = h & 0x3FFu;
    const float widened = detail::halfToFloat(pattern);
    // The starting value holds for normal numbers, and the conditions below exclude one another,
    // so at most one of them replaces it. For example 0x7C01 widens to 0x7F802000 and comes back
    // as 0x7E01.
    std::uint16_t expected = pattern;                                        // normal: exact both ways
    if (exponent == 0) expected = 0x0000;                                    // zeros and subnormals flush
    if (exponent == 31 && fraction == 0) expected = (h & 0x8000u) | 0x7BFF;  // infinities saturate
    if (exponent == 31 && fraction != 0) expected = pattern | 0x0200;        // NaNs stay NaN, made quiet
    ASSERT_EQ(detail::floatToHalf(widened), expected) << "pattern " << h;
    if (exponent == 31 && fraction != 0) {
      ASSERT_TRUE(std::isnan(widened)) << "pattern " << h;
    }
  }
}

TEST(FloatFormats, EveryBFloat16PatternWidensAndRoundsBack) {
  for (std::uint32_t b = 0; b <= 0xFFFF; ++b) {
    const auto pattern = static_cast<std::uint16_t>(b);
    const bool isNan = (b & 0x7FFFu) > 0x7F80u;
    // All NaNs come back as 0x7FC0 because widening has already merged them into one pattern.
    // Everything else, including subnormals and both infinities, must survive the round trip
    // unchanged.
    ASSERT_EQ(detail::floatToBFloat16(detail::bfloat16ToFloat(pattern)), isNan ? 0x7FC0 : pattern) << "pattern " << b;
  }
}

TEST(FloatFormats, NarrowingMatchesThePlainRulesAcrossFloatPatterns) {
  // A 32-bit counter would wrap past 0xFFFFFFFF and never leave the loop. The stride gives about
  // 1.05 million inputs.
  for (std::uint64_t bits = 0; bits <= 0xFFFFFFFFull; bits += kSweepStride) {
    const float x = floatOf(static_cast<std::uint32_t>(bits));
    ASSERT_EQ(detail::floatToHalf(x), referenceHalf(x)) << std::hex << bits;
    ASSERT_EQ(detail::floatToBFloat16(x), referenceBFloat16(x)) << std::hex << bits;
  }
}

// The tests above run the header's functions as compiled into this program; the
// library runs its own compiled passes over whole tensors.
TEST(FloatFormats, EveryHalfAndBFloat16PatternWidensThroughTheLibrary) {
  const struct {
    ONNXTensorElementDataType elementType;
    std::uint32_t (*reference)(std::uint16_t);
  } cases[] = {{ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT16, referenceHalfToFloat},
               {ONNX_TENSOR_ELEMENT_DATA_TYPE_BFLOAT16, referenceBFloat16ToFloat}};
  std::vector<std::uint16_t> patterns(0x10000);
  // Each pattern equals its own index, so a failure's index names the pattern.
  std::iota(patterns.begin(), patterns.end(), std::uint16_t{0});
  for (auto const& c : cases) {
    SCOPED_TRACE(c.elementType);
    Ort::Value tensor =
        QuillmereTest::tensorOver(patterns, {1, 1, static_cast<std::int64_t>(patterns.size())}, c.elementType);
    auto images = onnxTensorToTypedImages(tensor);
    // One image is expected from the shape of 1 x 1 x N, and the check must stop the test before
    // the first image is dereferenced.
    ASSERT_EQ(images.size(), 1u);
    const std::vector<float> values = QuillmereTest::imageValues<float>(*images[0]);
    ASSERT_EQ(values.size(), patterns.size());
    for (std::size_t h = 0; h < patterns.size(); ++h)
      ASSERT_EQ(bitsOf(values[h]), c.reference(patterns[h])) << "pattern " << std::hex << h;
  }
}

TEST(FloatFormats, NarrowingSweepThroughTheLibraryMatchesThePlainRules) {
  const struct {
    int elementType;
    std::uint16_t (*reference)(float);
  } cases[] = {{ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT16, referenceHalf},
               {ONNX_TENSOR_ELEMENT_DATA_TYPE_BFLOAT16, referenceBFloat16}};
  std::vector<float> values;
  for (std::uint64_t bits = 0; bits <= 0xFFFFFFFFull; bits += kSweepStride)
    values.push_back(floatOf(static_cast<std::uint32_t>(bits)));
  // The sweep's million or so values become one image a single row high; the count fits easily in
  // the int that the width takes.
  auto image = QuillmereTest::makeImage<float>(static_cast<int>(values.size()), 1, 1, 1, values);
  for (auto const& c : cases) {
    SCOPED_TRACE(c.elementType);
    OnnxTensorData data = typedImagesToOnnxTensor({image.get()}, c.elementType, QuillmereTest::cpuMemory());
    // Both 16-bit formats share the same buffer type, so the element type alone tells them apart.
    // std::get throws if the variant holds anything else.
    auto const& patterns = std::get<std::vector<std::uint16_t>>(data.buffer);
    ASSERT_EQ(patterns.size(), values.size());
    for (std::size_t i = 0; i < patterns.size(); ++i)
      ASSERT_EQ(patterns[i], c.reference(values[i])) << std::hex << bitsOf(values[i]);
  }
}

TEST(FloatFormats, TensorsOfHalfAndBFloat16HoldTheTablesPatterns) {
  // The tables are held by reference, which works because they live at namespace scope for the
  // whole program.
  const struct {
    int elementType;
    std::vector<FloatToPattern> const& table;
  } cases[] = {{ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT16, kToHalf}, {ONNX_TENSOR_ELEMENT_DATA_TYPE_BFLOAT16, kToBFloat16}};
  for (auto const& c : cases) {
    SCOPED_TRACE(c.elementType);
    const std::vector<float> values = inputsOf(c.table);
    auto image = QuillmereTest::makeImage<float>(static_cast<int>(values.size()), 1, 1, 1, values);
    OnnxTensorData data = typedImagesToOnnxTensor({image.get()}, c.elementType, QuillmereTest::cpuMemory());
    auto const& patterns = std::get<std::vector<std::uint16_t>>(data.buffer);
    // Guards the indexing of both sequences in the loop below.
    ASSERT_EQ(patterns.size(), c.table.size());
    for (std::size_t i = 0; i < patterns.size(); ++i) EXPECT_EQ(patterns[i], c.table[i].expected) << c.table[i].name;
  }
}

TEST(FloatFormats, ImagesOfHalfAndBFloat16TensorsHoldTheTablesFloats) {
  const struct {
    ONNXTensorElementDataType elementType;
    std::vector<PatternToFloat> const& table;
  } cases[] = {{ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT16, kFromHalf},
               {ONNX_TENSOR_ELEMENT_DATA_TYPE_BFLOAT16, kFromBFloat16}};
  for (auto const& c : cases) {
    SCOPED_TRACE(c.elementType);
    std::vector<std::uint16_t> patterns;
    // Patterns are collected in row order, so that value i of the image belongs to row i of the
    // table.
    for (auto const& row : c.table) patterns.push_back(row.input);
    Ort::Value tensor =
        QuillmereTest::tensorOver(patterns, {1, 1, static_cast<std::int64_t>(patterns.size())}, c.elementType);
    auto images = onnxTensorToTypedImages(tensor);
    ASSERT_EQ(images.size(), 1u);
    const std::vector<float> values = QuillmereTest::imageValues<float>(*images[0]);
    ASSERT_EQ(values.size(), c.table.size());
    for (std::size_t i = 0; i < values.size(); ++i)
      EXPECT_EQ(bitsOf(values[i]), c.table[i].expected) << c.table[i].name;
  }
}

// Runs the narrowing table through the library's own pass: 64-bit tensors come out as int images
// holding the wrapped low halves.
TEST(FloatFormats, ImagesOfInt64TensorsHoldTheLowHalves) {
  std::vector<std::int64_t> values;
  for (auto const& row : kNarrowing) values.push_back(row.input);
  Ort::Value tensor = QuillmereTest::tensorOver(values, {1, 1, static_cast<std::int64_t>(values.size())},
                                                ONNX_TENSOR_ELEMENT_DATA_TYPE_INT64);
  auto images = onnxTensorToTypedImages(tensor);
  ASSERT_EQ(images.size(), 1u);
  // Checked before the pixels are read as int, so that a wrong pixel type shows up as such.
  EXPECT_EQ(images[0]->type(), PixelType::Int);
  const std::vector<int> narrowed = QuillmereTest::imageValues<int>(*images[0]);
  ASSERT_EQ(narrowed.size(), kNarrowing.size());
  for (std::size_t i = 0; i < narrowed.size(); ++i)
    EXPECT_EQ(narrowed[i], kNarrowing[i].expected) << kNarrowing[i].name;
}
