// A plain reading of the line rules over a whole byte string, for the fuzz
// targets to hold the channel layer's block-by-block reading against.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace queldar::fuzz {

inline constexpr std::size_t kMaxLine = 32766;

// The lines of `data`; `tooLong` when the line after the last one given is
// longer than a text may be.
struct Reading {
  std::vector<std::string> lines;
  bool tooLong = false;
};

inline Reading plainReading(std::string_view data) {
  data = data.substr(0, data.find('\x1a'));
  Reading reading;
  std::size_t i = 0;
  while (i < data.size()) {
    std::string line;
    while (i < data.size()) {
      char b = data[i++];
      if (b == '\r') {
        if (i < data.size() && data[i] == '\n') ++i;
        break;
      }
      if (b == '\n') {
        line += b;
        while (i < data.size() && data[i] == '\n') line += data[i++];
        if (i < data.size() && data[i] == '\r') line += data[i++];
        continue;
      }
      if (b != '\0') line += b;
    }
    if (line.size() > kMaxLine) {
      reading.tooLong = true;
      return reading;
    }
    reading.lines.push_back(std::move(line));
  }
  return reading;
}

}  // namespace queldar::fuzz
