/*
 * Decodes UTF-8 into wide strings one code point at a time, putting U+FFFD in place of malformed
 * input instead of failing.
 */
#include <talvenor/core/Platform.h>

namespace Talvenor::Platform {

namespace {

constexpr char32_t kReplacement = 0xFFFD;

void append(std::wstring& out, char32_t cp) {
  // A 16-bit wchar_t needs a surrogate pair here: 0x1F600 less 0x10000 is 0xF600, which gives
  // 0xD83D and 0xDE00.
  if constexpr (sizeof(wchar_t) == 2) {
    if (cp >= 0x10000) {
      cp -= 0x10000;
      out.push_back(static_cast<wchar_t>(0xD800 + (cp >> 10)));
      out.push_back(static_cast<wchar_t>(0xDC00 + (cp & 0x3FF)));
      return;
    }
  }
  out.push_back(static_cast<wchar_t>(cp));
}

}  // namespace

std::wstring widen(const char* text, std::int64_t length) {
  std::wstring out;
  if (!text || length <= 0) return out;
  const auto* s = reinterpret_cast<const unsigned char*>(text);
  const auto n = static_cast<std::size_t>(length);
  out.reserve(n);
  for (std::size_t i = 0; i < n;) {
    const unsigned char lead = s[i];
    std::size_t extra = 0;
    char32_t cp = 0;
    // The smallest value that needs this sequence length. C0 80 decodes to 0, below 0x80, and so
    // is refused as overlong.
    char32_t minimum = 0;
    if (lead < 0x80) {
      cp = lead;
    } else if ((lead & 0xE0) == 0xC0) {
      extra = 1, cp = lead & 0x1F, minimum = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
      extra = 2, cp = lead & 0x0F, minimum = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
      extra = 3, cp = lead & 0x07, minimum = 0x10000;
    } else {
      append(out, kReplacement);
      ++i;
      continue;
    }
    std::size_t j = 1;
    for (; j <= extra && i + j < n && (s[i + j] & 0xC0) == 0x80; ++j) cp = (cp << 6) | (s[i + j] & 0x3F);
    // A sequence that breaks off leaves j at the first byte that does not belong, and decoding
    // resumes there, so that byte is not lost.
    if (j <= extra || cp < minimum || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
      append(out, kReplacement);
      i += j;
      continue;
    }
    append(out, cp);
    i += j;
  }
  return out;
}

}  // namespace Talvenor::Platform
