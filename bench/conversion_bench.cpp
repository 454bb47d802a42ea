// Throughput of the conversions between image batches and planar tensors for
// every element type, in bytes of image values per second, beside a plain
// memcpy of the same bytes (the memory's limit) and, where OpenCV's dnn module
// is installed, beside its blob functions on the same batch.

#include "conversion/OnnxUtils.h"
#include "conversion/OrtApiVersion.h"

#include <benchmark/benchmark.h>

#ifdef QUILLMERE_BENCH_OPENCV
#include <opencv2/core.hpp>
#include <opencv2/dnn.hpp>
#endif

#include <cstdint>
#include <cstring>
#include <memory>
#include <type_traits>
#include <vector>

using namespace Talvenor;
using namespace Talvenor::OnnxUtils;

namespace {

// Geometry shared by every image of one benchmark input. values() counts single channel values
// over the whole batch, not pixels or bytes, so callers multiply by the size of the element type.
struct Batch {
  int images, width, height, slices, channels;
  std::size_t values() const {
    // Casting the first factor makes the whole product std::size_t rather than int. For kPhotos it
    // is 8 * 512 * 512 * 1 * 3 = 6291456 values, or 24 MiB as float.
    return static_cast<std::size_t>(images) * width * height * slices * channels;
  }
};

// One slice gives a tensor of shape (8, 3, 512, 512), and three channels send interleavedToPlanar
// through its gather with the constant stride 3.
constexpr Batch kPhotos{8, 512, 512, 1, 3};
// Several slices give the five-dimensional shape (1, 1, 128, 128, 128). With a single channel both
// layouts are the same, so the layout step is one memcpy.
constexpr Batch kVolume{1, 128, 128, 128, 1};

// Repeatable test value for index i, so each run converts the same data. sample<float>(1) is
// -6.30859375 and sample<int>(1) is 158.
template <typename T>
T sample(std::size_t i) {
  // The product is unsigned, so it wraps without undefined behaviour, and the cast keeps its low
  // 32 bits.
  const auto mixed = static_cast<std::uint32_t>(i * 2654435761u);
  // Floats are multiples of 1/256 from -128 up to just below 128. None is large enough to saturate
  // in floatToHalf, and the smallest nonzero magnitude, 1/256, is well above its flush limit of
  // 2^-14.
  if constexpr (std::is_same_v<T, float>) return static_cast<float>(mixed % 65536) / 256.f - 128.f;
  return static_cast<T>(mixed >> 24);
}

template <typename T>
std::vector<std::unique_ptr<TypedImage<T>>> makeBatch(Batch const& b) {
  std::vector<std::unique_ptr<TypedImage<T>>> images;
  const ImageDescriptor desc(PixelTypeOf<T>::value, b.width, b.height, b.slices, b.channels);
  for (int k = 0; k < b.images; ++k) {
    auto image = TypedImage<T>::create(desc, nullptr, MemImage::Ownership::Owned);
    // The index runs on from one image to the next, so images differ within a batch: with kPhotos,
    // image 1 starts at sample 786432.
    for (std::size_t i = 0; i < image->size(); ++i) image->pointer()[i] = sample<T>(i + k * image->size());
    images.push_back(std::move(image));
  }
  return images;
}

// Borrowed pointers in batch order, in the base type that the conversion takes. They are valid
// only while the vector of owners lives.
template <typename T>
std::vector<MemImage const*> pointers(std::vector<std::unique_ptr<TypedImage<T>>> const& images) {
  std::vector<MemImage const*> out;
  for (auto const& image : images) out.push_back(image.get());
  return out;
}

// Describes ordinary CPU memory for tensors laid over existing vectors; it allocates no tensor
// storage. It calls the runtime, so main must have set the API first.
Ort::MemoryInfo cpuMemory() { return Ort::MemoryInfo::CreateCpu(OrtDeviceAllocator, OrtMemTypeCPU); }

// Times images to tensor with the input built outside the loop. T must be the pixel type that
// elementType expects, float for both 16-bit formats, or the conversion throws.
template <typename T>
void imagesToTensor(benchmark::State& state, Batch batch, int elementType) {
  const auto images = makeBatch<T>(batch);
  const auto batchPointers = pointers(images);
  const Ort::MemoryInfo memory = cpuMemory();
  for (auto _ : state) {
    // The result dies at the end of each iteration, so the time covers allocating, filling and
    // freeing the tensor's buffer as well as the layout work.
    OnnxTensorData data = typedImagesToOnnxTensor(batchPointers, elementType, memory);
    benchmark::DoNotOptimize(data.value.get());
  }
  // Bytes are counted on the image side. A float16 run therefore counts 4 bytes per value although
  // its tensor holds 2, which keeps its rate comparable with the float run.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * batch.values() * sizeof(T)));
}

template <typename T>
void tensorToImages(benchmark::State& state, Batch batch, int elementType) {
  const auto images = makeBatch<T>(batch);
  // The tensor is built once, untimed. It views the buffer inside data, so data has to stay alive
  // for the whole loop.
  const OnnxTensorData data = typedImagesToOnnxTensor(pointers(images), elementType, cpuMemory());
  for (auto _ : state) {
    auto result = onnxTensorToTypedImages(*data.value);
    benchmark::DoNotOptimize(result.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * batch.values() * sizeof(T)));
}

// Images have no 64-bit pixels, so the int64 tensor is made over values of its own.
void int64TensorToImages(benchmark::State& state, Batch batch) {
  // The tensor below is a view of this vector, which must outlive it and keep its storage.
  std::vector<std::int64_t> values(batch.values());
  // sample<int> yields 0 to 255, so the values survive narrowing to 32 bits unchanged.
  for (std::size_t i = 0; i < values.size(); ++i) values[i] = sample<int>(i);
  // The shape has no slice dimension, so it covers all the values only for batches of one slice,
  // such as kPhotos.
  const std::vector<std::int64_t> shape{batch.images, batch.channels, batch.height, batch.width};
  // This typed overload takes a count of elements and derives the element type from the pointer,
  // unlike the one in storeTensor, which takes bytes and a type code.
  const Ort::Value tensor = Ort::Value::CreateTensor(cpuMemory(), values.data(), values.size(), shape.data(),
                                                     shape.size());
  for (auto _ : state) {
    auto result = onnxTensorToTypedImages(tensor);
    benchmark::DoNotOptimize(result.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * batch.values() * sizeof(int)));
}

// The same bytes copied once, into memory that is already there.
template <typename T>
void plainCopy(benchmark::State& state, Batch batch) {
  const std::size_t bytes = batch.values() * sizeof(T);
  // Both vectors are written when constructed, so their pages are already mapped when timing
  // starts.
  std::vector<unsigned char> source(bytes, 1), destination(bytes);
  for (auto _ : state) {
    std::memcpy(destination.data(), source.data(), bytes);
    benchmark::DoNotOptimize(destination.data());
    // Makes the compiler treat the copied bytes as read, so it cannot drop a copy that the next
    // iteration overwrites.
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}

#ifdef QUILLMERE_BENCH_OPENCV
template <typename T>
std::vector<cv::Mat> matBatch(Batch const& b) {
  constexpr int depth = std::is_same_v<T, float> ? CV_32F : CV_8U;
  std::vector<cv::Mat> mats;
  for (int k = 0; k < b.images; ++k) {
    cv::Mat mat(b.height, b.width, CV_MAKETYPE(depth, b.channels));
    // A newly created Mat stores its rows without gaps, so one running index can fill all of them
    // from the first row's pointer.
    T* values = mat.ptr<T>();
    for (std::size_t i = 0; i < mat.total() * mat.channels(); ++i) values[i] = sample<T>(i + k * mat.total());
    // Copies only the Mat header; the pixels are shared by reference count. Each pass creates a
    // new Mat, so no two entries share pixels.
    mats.push_back(mat);
  }
  return mats;
}

template <typename T>
void openCvBlobFromImages(benchmark::State& state, Batch batch) {
  constexpr int depth = std::is_same_v<T, float> ? CV_32F : CV_8U;
  const std::vector<cv::Mat> mats = matBatch<T>(batch);
  for (auto _ : state) {
    // Scale 1, an empty size, zero mean, no channel swap and no crop leave only the change of
    // layout, plus the blob's allocation. An 8-bit blob also requires that scale and mean.
    cv::Mat blob = cv::dnn::blobFromImages(mats, 1.0, cv::Size(), cv::Scalar(), false, false, depth);
    benchmark::DoNotOptimize(blob.data);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * batch.values() * sizeof(T)));
}

// Float only, because imagesFromBlob accepts no other depth; the blob is likewise built with the
// default float depth.
void openCvImagesFromBlob(benchmark::State& state, Batch batch) {
  const cv::Mat blob = cv::dnn::blobFromImages(matBatch<float>(batch), 1.0, cv::Size(), cv::Scalar(), false, false);
  for (auto _ : state) {
    std::vector<cv::Mat> mats;
    cv::dnn::imagesFromBlob(blob, mats);
    benchmark::DoNotOptimize(mats.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * batch.values() * sizeof(float)));
}
#endif

void registerBenchmarks() {
  // The conversions run OpenMP teams, so wall time is the measure.
  auto add = [](const char* name, auto run) {
    // Wall time is then also the divisor for the bytes per second that each benchmark reports.
    benchmark::RegisterBenchmark(name, run)->Unit(benchmark::kMillisecond)->UseRealTime();
  };
  // Being compile-time constants passed by value, these can be used in the lambdas below without a
  // capture.
  constexpr int kFloat = ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT, kHalf = ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT16,
                kBFloat16 = ONNX_TENSOR_ELEMENT_DATA_TYPE_BFLOAT16, kUInt8 = ONNX_TENSOR_ELEMENT_DATA_TYPE_UINT8,
                kInt8 = ONNX_TENSOR_ELEMENT_DATA_TYPE_INT8, kInt32 = ONNX_TENSOR_ELEMENT_DATA_TYPE_INT32;

  add("memcpy/photos_float", [](benchmark::State& s) { plainCopy<float>(s, kPhotos); });
  add("imagesToTensor/photos_float", [](benchmark::State& s) { imagesToTensor<float>(s, kPhotos, kFloat); });
  add("tensorToImages/photos_float", [](benchmark::State& s) { tensorToImages<float>(s, kPhotos, kFloat); });
  // The images stay float here; the 16-bit runs add a staging buffer and a second pass over the
  // values to the float run's work.
  add("imagesToTensor/photos_float16", [](benchmark::State& s) { imagesToTensor<float>(s, kPhotos, kHalf); });
  add("tensorToImages/photos_float16", [](benchmark::State& s) { tensorToImages<float>(s, kPhotos, kHalf); });
  add("imagesToTensor/photos_bfloat16", [](benchmark::State& s) { imagesToTensor<float>(s, kPhotos, kBFloat16); });
  add("tensorToImages/photos_bfloat16", [](benchmark::State& s) { tensorToImages<float>(s, kPhotos, kBFloat16); });
#ifdef QUILLMERE_BENCH_OPENCV
  add("opencv_blobFromImages/photos_float", [](benchmark::State& s) { openCvBlobFromImages<float>(s, kPhotos); });
  add("opencv_imagesFromBlob/photos_float", [](benchmark::State& s) { openCvImagesFromBlob(s, kPhotos); });
#endif

  add("memcpy/photos_uint8", [](benchmark::State& s) { plainCopy<unsigned char>(s, kPhotos); });
  add("imagesToTensor/photos_uint8", [](benchmark::State& s) { imagesToTensor<unsigned char>(s, kPhotos, kUInt8); });
  add("tensorToImages/photos_uint8", [](benchmark::State& s) { tensorToImages<unsigned char>(s, kPhotos, kUInt8); });
#ifdef QUILLMERE_BENCH_OPENCV
  add("opencv_blobFromImages/photos_uint8",
      [](benchmark::State& s) { openCvBlobFromImages<unsigned char>(s, kPhotos); });
#endif

  // The same layouts over the other two pixel sizes' signed types.
  add("imagesToTensor/photos_int8", [](benchmark::State& s) { imagesToTensor<char>(s, kPhotos, kInt8); });
  add("tensorToImages/photos_int8", [](benchmark::State& s) { tensorToImages<char>(s, kPhotos, kInt8); });
  add("imagesToTensor/photos_int32", [](benchmark::State& s) { imagesToTensor<int>(s, kPhotos, kInt32); });
  add("tensorToImages/photos_int32", [](benchmark::State& s) { tensorToImages<int>(s, kPhotos, kInt32); });
  // Only this direction exists for int64, since typedImagesToOnnxTensor throws for that element
  // type.
  add("tensorToImages/photos_int64", [](benchmark::State& s) { int64TensorToImages(s, kPhotos); });

  add("memcpy/volume_float", [](benchmark::State& s) { plainCopy<float>(s, kVolume); });
  add("imagesToTensor/volume_float", [](benchmark::State& s) { imagesToTensor<float>(s, kVolume, kFloat); });
  add("tensorToImages/volume_float", [](benchmark::State& s) { tensorToImages<float>(s, kVolume, kFloat); });
}

}  // namespace

int main(int argc, char** argv) {
  // This program makes runtime calls of its own, through the API version the library uses.
  Ort::InitApi(OrtGetApiBase()->GetApi(Talvenor::OnnxRuntime::detail::kOrtApiVersion));
  registerBenchmarks();
  // Removes the flags it recognises from argc and argv, so whatever the next check still finds is
  // a mistyped or unknown argument, and the program ends with 1.
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
