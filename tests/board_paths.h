// The board that the in-process tests lay out on the in-memory DOS: where its
// files are, and the bytes of its text files and of the turning glyph.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace queldar::board {

inline const std::string kConfigPath = "C:\\QUELDAR.CFG";
inline const std::string kListPath = "C:\\LISTS\\ALLFILES.ZIP";
inline const std::string kDirectoryPath = "C:\\BBS\\FILES.DIR";
inline const std::string kTempPath = "C:\\BBS\\QVD$$$$$.$$0";

// The lines as a DOS text file holds them, each ended by CR LF.
inline std::string linesOf(const std::vector<std::string>& lines) {
  std::string text;
  for (const auto& line : lines) text += line + "\r\n";
  return text;
}

// What the console receives for the first `turns` turns of the glyph: three
// backspaces and the glyph's text, each time.
inline std::string glyphTurns(std::size_t turns) {
  const char* glyphs[] = {" / ", " - ", " \\ ", " | "};
  std::string bytes;
  for (std::size_t i = 0; i < turns; ++i) bytes += std::string("\b\b\b") + glyphs[i % 4];
  return bytes;
}

}  // namespace queldar::board
