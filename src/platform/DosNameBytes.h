// How DOS treats the bytes of a name, shared by the channel layer's name
// rules, the configuration file name and the host's folding of its own names.
#pragma once

namespace queldar::platform {

// DOS changes the case of a to z only; bytes 128 to 255 stay as they are.
inline char dosUpper(char c) {
  return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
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

}  // namespace queldar::platform
