// The bytes that a DOS name can never hold, shared by the channel layer's
// name rules and the host's folding of its own names.
#pragma once

namespace queldar::platform {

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
