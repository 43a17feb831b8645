// Applies a unified diff to the bytes it was made from, as patch --binary
// applies it: a line is the bytes up to and with an LF, and a line that
// "\ No newline at end of file" follows (ended by LF or CR LF, as the
// host's text is) has none. So tests can hold a dry
// run's diff against the directory file a real run writes, byte for byte. A
// context or removed line that is not the line there, or a malformed line,
// makes the answer empty.
#pragma once

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

namespace queldar {

inline std::vector<std::string> patchLinesOf(const std::string& bytes) {
  std::vector<std::string> lines;
  for (std::size_t at = 0, next; at < bytes.size(); at = next) {
    next = bytes.find('\n', at);
    next = next == std::string::npos ? bytes.size() : next + 1;
    lines.push_back(bytes.substr(at, next - at));
  }
  return lines;
}

inline std::optional<std::string> applyUnifiedDiff(const std::string& oldBytes,
                                                   const std::string& diff) {
  const std::vector<std::string> old = patchLinesOf(oldBytes);
  const std::vector<std::string> lines = patchLinesOf(diff);
  std::string out;
  std::size_t oldAt = 0;
  // The two header lines come first.
  for (std::size_t i = 2; i < lines.size(); ++i) {
    if (!lines[i].ends_with('\n')) return std::nullopt;
    unsigned long first = 0, count = 1;
    if (lines[i].starts_with("@@ -")) {
      if (std::sscanf(lines[i].c_str(), "@@ -%lu,%lu", &first, &count) < 1) return std::nullopt;
      // A range of no lines names the line before it.
      const std::size_t start = count == 0 ? first : first - 1;
      if (start < oldAt || start > old.size()) return std::nullopt;
      while (oldAt < start) out += old[oldAt++];
      continue;
    }
    const char mark = lines[i][0];
    std::string text = lines[i].substr(1);
    if (i + 1 < lines.size() && (lines[i + 1] == "\\ No newline at end of file\n" ||
                                 lines[i + 1] == "\\ No newline at end of file\r\n")) {
      text.pop_back();
      ++i;
    }
    if (mark == ' ' || mark == '-') {
      if (oldAt >= old.size() || old[oldAt] != text) return std::nullopt;
      ++oldAt;
    }
    if (mark == ' ' || mark == '+') out += text;
    if (mark != ' ' && mark != '-' && mark != '+') return std::nullopt;
  }
  while (oldAt < old.size()) out += old[oldAt++];
  return out;
}

}  // namespace queldar
