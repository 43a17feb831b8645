/*
 * Builds one bounded line in a fixed buffer: text reaches it through put, which keeps back room
 * for the cut mark and the line end, and end() spends that room.
 */
#include "updater/NoticeLine.h"

#include <charconv>

namespace queldar::updater {

namespace {

constexpr std::string_view kEllipsis = "...";

bool printable(unsigned char c) { return c >= 32 && c < 127; }

}  // namespace

void NoticeLine::put(char c) {
  // Room stays for the mark of a cut and the line end.
  if (full_ || size_ + kEllipsis.size() + 1 >= bytes_.size()) {
    // Stays set, so that a shorter append later cannot slip in after the cut.
    full_ = true;
    return;
  }
  bytes_[size_++] = c;
}

void NoticeLine::append(std::string_view words) {
  constexpr std::string_view kHex = "0123456789ABCDEF";
  for (const char c : words) {
    const auto byte = static_cast<unsigned char>(c);
    if (printable(byte)) {
      put(c);
      continue;
    }
    for (const char escaped : {'\\', 'x', kHex[byte >> 4], kHex[byte & 0x0F]}) put(escaped);
  }
}

void NoticeLine::appendValue(std::string_view value) {
  // The cut counts bytes before escaping: 200 control bytes still take 800 characters.
  append(value.substr(0, kNoticeValueLength));
  if (value.size() > kNoticeValueLength) append(kEllipsis);
}

void NoticeLine::appendNumber(std::int64_t number) {
  char digits[24];
  const auto done = std::to_chars(digits, digits + sizeof digits, number);
  append(std::string_view(digits, static_cast<std::size_t>(done.ptr - digits)));
}

bool NoticeLine::fits(std::size_t bytes) const {
  return !full_ && size_ + bytes + kEllipsis.size() + 1 < bytes_.size();
}

bool NoticeLine::appendWhole(std::string_view text) {
  std::size_t shown = 0;
  // An escaped byte takes four characters, as a line feed becomes \x0A.
  for (const char c : text) shown += printable(static_cast<unsigned char>(c)) ? 1 : 4;
  if (!fits(shown)) return false;
  append(text);
  return true;
}

void NoticeLine::end() {
  if (ended_) return;
  ended_ = true;
  // put stops at 8188 bytes, so the mark and the line end at most fill the 8192.
  if (full_) {
    for (const char c : kEllipsis) bytes_[size_++] = c;
  }
  bytes_[size_++] = '\n';
  // Drops whatever is appended after the line end.
  full_ = true;
}

}  // namespace queldar::updater
