// What tests read in a notice on standard error: whether it is one line of
// printable ASCII, and the part of it before what became of the files.
#pragma once

#include <string>
#include <string_view>

namespace queldar {

inline bool onePlainLine(const std::string& text) {
  if (!text.ends_with('\n')) return false;
  for (std::size_t i = 0; i + 1 < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte < 32 || byte > 126) return false;
  }
  return true;
}

// The notice up to its outcome: the report and its cause.
inline std::string reportOf(const std::string& notice) {
  for (const std::string_view outcome : {"; nothing was changed", "; the directory file "}) {
    if (const auto at = notice.find(outcome); at != std::string::npos) return notice.substr(0, at);
  }
  return notice;
}

}  // namespace queldar
