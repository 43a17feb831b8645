// A plain reading of the line rules over a whole byte string, for the fuzz
// targets to hold the channel layer's block-by-block reading against.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace queldar::fuzz {

inline constexpr std::size_t kMaxLine = 32766;

// The lines of `data`; `tooLong` when the line after the last one given is
// longer than a text may be; `bytesAfterEndMark` when reading fails after
// the last one given because a Ctrl-Z has other bytes behind it.
struct Reading {
  std::vector<std::string> lines;
  bool tooLong = false;
  bool bytesAfterEndMark = false;
};

inline Reading plainReading(std::string_view data) {
  const std::size_t mark = data.find('\x1a');
  const bool stray = mark != std::string_view::npos &&
                     data.find_first_not_of('\x1a', mark) != std::string_view::npos;
  data = data.substr(0, mark);
  Reading reading;
  std::size_t i = 0;
  // Whether a byte is left; asking past the last one meets the Ctrl-Z.
  bool metMark = false;
  auto more = [&] {
    if (i < data.size()) return true;
    metMark = true;
    return false;
  };
  while (more()) {
    std::string line;
    while (more()) {
      char b = data[i++];
      if (b == '\r') {
        if (more() && data[i] == '\n') ++i;
        break;
      }
      if (b == '\n') {
        line += b;
        while (more() && data[i] == '\n') line += data[i++];
        if (more() && data[i] == '\r') line += data[i++];
        continue;
      }
      if (b != '\0') line += b;
    }
    if (line.size() > kMaxLine) {
      reading.tooLong = true;
      return reading;
    }
    // The line's last look for a byte met a Ctrl-Z with bytes behind it.
    if (metMark && stray) break;
    reading.lines.push_back(std::move(line));
  }
  reading.bytesAfterEndMark = stray;
  return reading;
}

}  // namespace queldar::fuzz
