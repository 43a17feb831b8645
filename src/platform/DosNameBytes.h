// How DOS treats a name: the case of its letters, the bytes it can never
// hold and its 8.3 form. Shared by the channel layer's name rules, the
// configuration file name, the host's folding of its own names and the fake.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace queldar::platform {

// DOS changes the case of a to z only; bytes 128 to 255 stay as they are.
inline char dosUpper(char c) {
  return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

inline std::string dosUpper(std::string_view text) {
  std::string result(text);
  for (char& c : result) c = dosUpper(c);
  return result;
}

// The small-letter form of a DOS name, under the same rule: A to Z only.
inline std::string dosLower(std::string_view text) {
  std::string result(text);
  for (char& c : result) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return result;
}

// Control bytes, the double quote and the punctuation DOS reserves. The path
// separators and the wildcards are not among them: they have meanings of
// their own in a path.
inline bool isForbiddenInDosName(unsigned char c) {
  if (c < 32) return true;
  switch (c) {
    case '"':
    case '+':
    case ',':
    case ':':
    case ';':
    case '<':
    case '=':
    case '>':
    case '[':
    case ']':
    case '|': return true;
    default: return false;
  }
}

// One name in 8.3 form, upper-cased: a ninth character before any dot starts
// the extension, and extension characters after the third are dropped. None
// for an empty name, a leading dot or a second dot. The bytes themselves are
// the caller's to judge: a pattern may hold wildcards, a host name may not.
inline std::optional<std::string> eightDotThreeOf(std::string_view name) {
  if (name.empty() || name.front() == '.') return std::nullopt;
  std::string result;
  result.reserve(name.size() + 1);
  std::size_t base = 0;
  std::size_t extension = 0;
  bool dotted = false;
  for (char c : name) {
    if (c == '.') {
      if (dotted) return std::nullopt;
      dotted = true;
      result += '.';
      continue;
    }
    if (!dotted && base == 8) {
      dotted = true;
      result += '.';
    }
    if (dotted) {
      if (extension++ >= 3) continue;
    } else {
      ++base;
    }
    result += dosUpper(c);
  }
  return result;
}

}  // namespace queldar::platform
