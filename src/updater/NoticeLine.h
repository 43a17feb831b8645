// One line of text that a value from outside the program cannot break: the
// notice on standard error and the dry run's escaped bytes are made of it.
// It takes no memory, so that it can also tell of memory that ran out.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

namespace queldar::updater {

// A value longer than this is cut in the notice, and "..." marks the cut.
inline constexpr std::size_t kNoticeValueLength = 200;

// One line of text in room of its own. Every byte that is not printable
// ASCII goes in as \xHH, so that nothing appended can end the line or
// reach a terminal as a control.
class NoticeLine {
 public:
  // The program's own words.
  void append(std::string_view words);
  // A value from outside the program (a name, a path, a configuration line),
  // cut after kNoticeValueLength bytes.
  void appendValue(std::string_view value);
  void appendNumber(std::int64_t number);
  // Text that means nothing cut, such as a command to type: appended whole
  // and true, or not at all. Answers whether it went in.
  bool appendWhole(std::string_view text);
  // Whether this many more bytes still fit whole, with room kept for the
  // line's end.
  bool fits(std::size_t bytes) const;
  // The line end: the line is complete.
  void end();

  std::string_view text() const { return {bytes_.data(), size_}; }
  std::span<const std::uint8_t> bytes() const {
    return {reinterpret_cast<const std::uint8_t*>(bytes_.data()), size_};
  }

 private:
  void put(char c);

  // Room for the longest notice: four values of 200 bytes, each byte of
  // them four characters long, and the words between them.
  std::array<char, 8192> bytes_{};
  std::size_t size_ = 0;
  bool full_ = false;
  bool ended_ = false;
};

}  // namespace queldar::updater
