// How a command that a notice prints names a path for a POSIX shell, so that
// pasted as it stands it names that path and no other.
#pragma once

#include <string>
#include <string_view>

namespace queldar::platform {

// In single quotes, a quote itself as '\'', and every byte outside printable
// ASCII as $'\ooo' (three octal digits): the form that bash, zsh and ksh
// read back byte for byte, and the one GNU ls --quoting-style=shell-escape
// writes. A terminal shows it as plain ASCII.
inline std::string shellQuoted(std::string_view text) {
  std::string quoted;
  enum class Inside { Nothing, Quotes, Escapes } inside = Inside::Nothing;
  auto enter = [&](Inside next) {
    if (inside == next) return;
    if (inside != Inside::Nothing) quoted += '\'';
    quoted += next == Inside::Quotes ? "'" : "$'";
    inside = next;
  };
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 32 || byte > 126) {
      enter(Inside::Escapes);
      quoted += '\\';
      for (const int shift : {6, 3, 0}) quoted += static_cast<char>('0' + ((byte >> shift) & 7));
    } else if (c == '\'') {
      enter(Inside::Quotes);
      quoted += "'\\''";
    } else {
      enter(Inside::Quotes);
      quoted += c;
    }
  }
  if (inside == Inside::Nothing) return "''";
  return quoted + '\'';
}

}  // namespace queldar::platform
