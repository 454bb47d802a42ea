#pragma once

#include <talvenor/TalvenorExport.h>
#include <talvenor/core/Flags.h>

#include <string>
#include <string_view>
#include <vector>

namespace Talvenor::String {

enum class SplitOptions : unsigned {
  /// Drop empty pieces (repeated, leading or trailing separators).
  SkipEmpty = 1u << 0,
  /// Split at the whole separator string. Without it, every character of the
  /// separator is a separator of its own.
  WholeSeparator = 1u << 1,
};

/// The pieces of text between separators, in order; no piece contains a separator.
/// Empty pieces are kept unless SkipEmpty is given. An empty separator gives the text itself.
TALVENOR_API std::vector<std::string> split(std::string_view text, std::string_view separator,
                                            Flags<SplitOptions> options = {});

/// Replaces every occurrence of from in text by to, left to right, without rescanning the replacement.
TALVENOR_API void replaceAll(std::string& text, std::string_view from, std::string_view to);

}  // namespace Talvenor::String
