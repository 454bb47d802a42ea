/*
 * Reads a .npy file into an NpyArray and writes one back. Reading checks the magic and version,
 * takes the element type, order and shape out of the header text, and copies the data only once
 * the file is known to be long enough for it. Writing builds a version 1.0 header, sends
 * everything to a temporary file and renames that over the destination. Faults in the file's
 * content or in opening, writing or renaming it go through fail, so their text begins with the
 * caller's path.
 */
#include "Npy.h"

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <memory>
#include <random>
#include <sstream>
#include <stdexcept>

#include <sys/stat.h>
#include <sys/types.h>
#ifndef _WIN32
#include <fcntl.h>
#include <unistd.h>
#endif

namespace TalvenorRun {

namespace {

// Only the first six bytes are compared and written; the closing null is not part of the format.
// The hex escape ends after 93 because N is not a hex digit.
constexpr char kMagic[] = "\x93NUMPY";
constexpr std::uint64_t kMaxBytes = std::uint64_t(1) << 34;  // 16 GiB: larger is surely a broken header

[[noreturn]] void fail(std::string const& path, std::string const& what) {
  throw std::runtime_error(path + ": " + what);
}

// The value of 'key' in the header's dict literal, as raw text up to its end.
std::string headerValue(std::string const& header, std::string const& key, std::string const& path) {
  // With its quotes on, a key cannot match inside a longer word.
  const std::string quoted = "'" + key + "'";
  auto pos = header.find(quoted);
  if (pos == std::string::npos) fail(path, "header lacks " + quoted);
  pos = header.find(':', pos + quoted.size());
  if (pos == std::string::npos) fail(path, "malformed header");
  ++pos;
  while (pos < header.size() && header[pos] == ' ') ++pos;
  if (pos >= header.size()) fail(path, "malformed header");
  const char open = header[pos];
  // The first character decides where the value ends: a tuple runs to its bracket, a string to its
  // next quote, anything else to a comma. The comma alone is left out of the result, so
  // 'fortran_order': False, gives False while a shape keeps both brackets.
  const char close = open == '(' ? ')' : open == '\'' ? '\'' : ',';
  const auto end = header.find(close, pos + 1);
  if (end == std::string::npos) fail(path, "malformed header");
  return header.substr(pos, end - pos + (close == ',' ? 0 : 1));
}

// Strips the quotes that headerValue leaves on, then matches exactly. One-byte types may omit the
// bar, as byte order means nothing to them; four-byte types must carry <, so big-endian data is
// refused.
NpyType parseType(std::string descr, std::string const& path) {
  if (descr.size() < 3 || descr.front() != '\'' || descr.back() != '\'') fail(path, "malformed dtype");
  descr = descr.substr(1, descr.size() - 2);
  if (descr == "|i1" || descr == "i1") return NpyType::Int8;
  if (descr == "|u1" || descr == "u1") return NpyType::UInt8;
  if (descr == "<i4") return NpyType::Int32;
  if (descr == "<f4") return NpyType::Float32;
  fail(path, "unsupported dtype " + descr + " (int8, uint8, little-endian int32 or float32 expected)");
}

std::vector<std::int64_t> parseShape(std::string const& text, std::string const& path) {
  if (text.size() < 2 || text.front() != '(' || text.back() != ')') fail(path, "malformed shape");
  std::vector<std::int64_t> shape;
  std::stringstream s(text.substr(1, text.size() - 2));
  std::string item;
  while (std::getline(s, item, ',')) {
    auto first = item.find_first_not_of(' ');
    // Blank items are skipped, so (5, ) has one dimension. () gives an empty shape, which count
    // and readNpy take as a single element.
    if (first == std::string::npos) continue;
    item = item.substr(first, item.find_last_not_of(' ') - first + 1);
    std::size_t used = 0;
    long long v = 0;
    try {
      // stoll throws on text that is no number and on values too large for long long. It stops
      // quietly at a stray character, though: 3x gives 3 with used at 1, which the length check
      // below rejects.
      v = std::stoll(item, &used);
    } catch (std::exception const&) {
      fail(path, "malformed shape");
    }
    if (used != item.size() || v < 0) fail(path, "malformed shape");
    shape.push_back(v);
  }
  return shape;
}

std::string dtypeText(NpyType type) {
  switch (type) {
    case NpyType::Int8: return "|i1";
    case NpyType::UInt8: return "|u1";
    case NpyType::Int32: return "<i4";
    case NpyType::Float32: return "<f4";
  }
  return "";
}

// A regular file opened for reading, with its size. Anything else (a pipe, a
// FIFO, a device, a folder) is refused before a byte is read: a FIFO without a
// writer would block the open, and a stream has no size to check a header by.
class InputFile {
 public:
  explicit InputFile(std::string const& path) {
#ifdef _WIN32
    m_file.reset(std::fopen(path.c_str(), "rb"));
    if (!m_file) fail(path, "cannot open file");
    struct _stat64 status {};
    const bool known = _fstat64(_fileno(m_file.get()), &status) == 0;
    if (known && (status.st_mode & _S_IFMT) != _S_IFREG) fail(path, "not a regular file");
#else
    // Non-blocking, so that opening a FIFO returns at once instead of waiting for a writer.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) fail(path, "cannot open file");
    m_file.reset(::fdopen(fd, "rb"));
    // Until fdopen succeeds nothing owns fd, so it is closed by hand. Afterwards m_file closes it,
    // also when a later check in this constructor throws.
    if (!m_file) {
      ::close(fd);
      fail(path, "cannot open file");
    }
    struct stat status {};
    // Asks about the open descriptor, not the path, so the answer holds for the very file that
    // will be read.
    const bool known = ::fstat(fd, &status) == 0;
    if (known && !S_ISREG(status.st_mode)) fail(path, "not a regular file");
#endif
    if (!known) fail(path, "cannot open file");
    m_size = static_cast<std::uint64_t>(status.st_size);
  }

  std::FILE* get() const { return m_file.get(); }
  std::uint64_t size() const { return m_size; }

 private:
  struct Close {
    void operator()(std::FILE* f) const { std::fclose(f); }
  };
  std::unique_ptr<std::FILE, Close> m_file;
  std::uint64_t m_size = 0;
};

}  // namespace

// An empty shape yields 1 and a zero dimension yields 0; (24, 32, 3) yields 2304.
std::uint64_t NpyArray::count() const {
  std::uint64_t n = 1;
  for (auto d : shape) n *= static_cast<std::uint64_t>(d);
  return n;
}

std::size_t elementSize(NpyType type) {
  switch (type) {
    case NpyType::Int8:
    case NpyType::UInt8: return 1;
    case NpyType::Int32:
    case NpyType::Float32: return 4;
  }
  return 0;
}

const char* typeName(NpyType type) {
  switch (type) {
    case NpyType::Int8: return "int8";
    case NpyType::UInt8: return "uint8";
    case NpyType::Int32: return "int32";
    case NpyType::Float32: return "float32";
  }
  return "?";
}

NpyArray readNpy(std::string const& path) {
  InputFile in(path);
  std::uint64_t offset = 0;
  // Adds the bytes asked for to offset, which the size check needs later; callers give up on a
  // short read, so the sum stays right. Zero bytes count as success without calling fread, since
  // an empty vector may have a null data pointer.
  auto read = [&](void* into, std::size_t n) {
    const bool whole = n == 0 || std::fread(into, 1, n, in.get()) == n;
    offset += n;
    return whole;
  };
  char magic[6] = {};
  unsigned char version[2] = {};
  if (!read(magic, 6) || !read(version, 2) || std::memcmp(magic, kMagic, 6) != 0) fail(path, "not a .npy file");
  std::uint32_t headerLength = 0;
  bool whole = false;
  if (version[0] == 1) {
    unsigned char len[2] = {};
    whole = read(len, 2);
    headerLength = len[0] | (len[1] << 8);
  } else if (version[0] == 2 || version[0] == 3) {
    unsigned char len[4] = {};
    whole = read(len, 4);
    // The top byte is widened first, because shifting 128 or more left by 24 does not fit an int.
    headerLength = len[0] | (len[1] << 8) | (len[2] << 16) | (std::uint32_t(len[3]) << 24);
  } else {
    fail(path, "unsupported .npy version");
  }
  // The cap of 1 MiB bounds the string allocated next; a four-byte length could ask for almost 4
  // GiB.
  if (!whole || headerLength > (1u << 20)) fail(path, "malformed header");
  std::string header(headerLength, '\0');
  if (!read(header.data(), headerLength)) fail(path, "truncated header");

  NpyArray array;
  array.type = parseType(headerValue(header, "descr", path), path);
  if (headerValue(header, "fortran_order", path).rfind("False", 0) != 0) fail(path, "Fortran order is not supported");
  array.shape = parseShape(headerValue(header, "shape", path), path);

  std::uint64_t bytes = elementSize(array.type);
  for (auto d : array.shape) {
    // Dividing the limit keeps the product from wrapping round 64 bits. Float32 of shape (24, 32,
    // 3) goes 4, 96, 3072, 9216. A zero dimension skips the division and makes bytes 0.
    if (d != 0 && bytes > kMaxBytes / static_cast<std::uint64_t>(d)) fail(path, "array too large");
    bytes *= static_cast<std::uint64_t>(d);
  }
  // The header is outside input: its size is checked against the file before
  // anything of that size is allocated.
  if (in.size() < offset || in.size() - offset < bytes) fail(path, "file is shorter than its shape says");
  array.bytes.resize(static_cast<std::size_t>(bytes));
  if (!read(array.bytes.data(), array.bytes.size())) fail(path, "file is shorter than its shape says");
  return array;
}

// The bytes are written as they stand and not compared with the shape, so the caller must keep the
// two in step.
void writeNpy(std::string const& path, NpyArray const& array) {
  std::ostringstream shape;
  shape << '(';
  // A single dimension needs a trailing comma, (5,), to be a tuple in Python; longer shapes have
  // commas only between items.
  for (std::size_t i = 0; i < array.shape.size(); ++i) shape << array.shape[i] << (array.shape.size() == 1 || i + 1 < array.shape.size() ? "," : "");
  shape << ')';
  std::string header = "{'descr': '" + dtypeText(array.type) + "', 'fortran_order': False, 'shape': " + shape.str() + ", }";
  // Pad so the data starts on a 64-byte boundary, as NumPy does.
  const std::size_t total = 6 + 2 + 2 + header.size() + 1;
  // The outer % 64 adds nothing when total is already a multiple. For <f4 and (24,32,3) the dict
  // has 62 characters, total is 73, 55 spaces follow and the data begins at byte 128.
  header.append((64 - total % 64) % 64, ' ');
  header.push_back('\n');

  // Written beside the destination and renamed over it, so that a failed write
  // (a full disk) leaves the previous file as it was.
  namespace fs = std::filesystem;
  const fs::path destination(path);
  // Staying in the destination's folder keeps the rename within one directory; the random number
  // makes it unlikely that two writers share a temporary file.
  const fs::path temporary = destination.parent_path() / ("." + destination.filename().string() + "." +
                                                         std::to_string(std::random_device()()) + ".tmp");
  const char* fault = nullptr;
  {
    std::ofstream out(temporary, std::ios::binary);
    if (!out) {
      fault = "cannot create file";
    } else {
      out.write(kMagic, 6);
      const char version[2] = {1, 0};
      out.write(version, 2);
      const unsigned char len[2] = {static_cast<unsigned char>(header.size() & 0xFF),
                                    static_cast<unsigned char>(header.size() >> 8)};
      out.write(reinterpret_cast<const char*>(len), 2);
      out.write(header.data(), static_cast<std::streamsize>(header.size()));
      out.write(reinterpret_cast<const char*>(array.bytes.data()), static_cast<std::streamsize>(array.bytes.size()));
      out.close();  // flushes: a full disk may show only here
      if (out.fail()) fault = "write failed";
    }
  }
  std::error_code error;
  if (!fault) {
    fs::rename(temporary, destination, error);
    if (error) fault = "cannot replace the file";
  }
  if (fault) {
    std::error_code ignored;
    // A failure to remove is dropped, so the caller hears of the first fault.
    fs::remove(temporary, ignored);
    fail(path, fault);
  }
}

}  // namespace TalvenorRun
