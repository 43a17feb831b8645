// Applies a unified diff to the lines it was made from, so that tests can
// hold a dry run's diff against the directory file a real run writes. A
// context or removed line that is not the line there makes the answer
// empty.
#pragma once

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

namespace queldar {

inline std::optional<std::vector<std::string>> applyUnifiedDiff(const std::vector<std::string>& old,
                                                                const std::string& diff) {
  std::vector<std::string> lines;
  for (std::size_t at = 0, next; at < diff.size(); at = next + 1) {
    next = diff.find('\n', at);
    if (next == std::string::npos) next = diff.size();
    lines.push_back(diff.substr(at, next - at));
  }
  std::vector<std::string> out;
  std::size_t oldAt = 0;
  // The two header lines come first.
  for (std::size_t i = 2; i < lines.size(); ++i) {
    unsigned long first = 0, count = 1;
    if (lines[i].starts_with("@@ -")) {
      if (std::sscanf(lines[i].c_str(), "@@ -%lu,%lu", &first, &count) < 1) return std::nullopt;
      // A range of no lines names the line before it.
      const std::size_t start = count == 0 ? first : first - 1;
      if (start < oldAt || start > old.size()) return std::nullopt;
      while (oldAt < start) out.push_back(old[oldAt++]);
      continue;
    }
    const char mark = lines[i].empty() ? '?' : lines[i][0];
    const std::string text = lines[i].substr(lines[i].empty() ? 0 : 1);
    if (mark == ' ' || mark == '-') {
      if (oldAt >= old.size() || old[oldAt] != text) return std::nullopt;
      ++oldAt;
    }
    if (mark == ' ' || mark == '+') out.push_back(text);
    if (mark != ' ' && mark != '-' && mark != '+') return std::nullopt;
  }
  while (oldAt < old.size()) out.push_back(old[oldAt++]);
  return out;
}

}  // namespace queldar
