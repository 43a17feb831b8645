// How the bytes of a text file make lines: what each byte does, and the
// gathering of one line from a block of bytes, which every reading of a line
// goes through. Inline: it runs for every line read.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <experimental/simd>
#include <string_view>

namespace queldar::channels {

inline constexpr std::uint8_t kNul = 0;
inline constexpr std::uint8_t kLineFeed = 10;
inline constexpr std::uint8_t kCarriageReturn = 13;
inline constexpr std::uint8_t kCtrlZ = 26;

// Every line written ends so.
inline constexpr std::string_view kLineEnd = "\r\n";

// What a byte does to the line it is met in.
enum class LineByte : std::uint8_t {
  Kept,
  Dropped,
  // Ends the line; an LF directly after it belongs to the line end.
  EndsLine,
  // Stays in the line and ends none; neither do the LFs directly after it,
  // nor the CR directly after those.
  JoinsLines,
  // The end of the data, when nothing but Ctrl-Z follows it.
  EndMark,
};

constexpr LineByte lineByteOf(std::uint8_t byte) {
  switch (byte) {
    case kNul: return LineByte::Dropped;
    case kLineFeed: return LineByte::JoinsLines;
    case kCarriageReturn: return LineByte::EndsLine;
    case kCtrlZ: return LineByte::EndMark;
    default: return LineByte::Kept;
  }
}

inline bool isEndMark(std::uint8_t byte) { return lineByteOf(byte) == LineByte::EndMark; }

// A line that holds an LF: Unix line ends, which end no line here, joined
// the lines they ended into it.
inline bool holdsJoinedLines(std::string_view line) {
  return std::ranges::any_of(line, [](char c) {
    return lineByteOf(static_cast<std::uint8_t>(c)) == LineByte::JoinsLines;
  });
}

// The bytes that gathering must look at one by one, all of them control
// bytes, so that a vector of bytes above the highest of them holds none.
inline constexpr std::uint8_t kHighestStop = [] {
  std::uint8_t highest = 0;
  for (int byte = 0; byte < 256; ++byte) {
    if (lineByteOf(static_cast<std::uint8_t>(byte)) != LineByte::Kept)
      highest = static_cast<std::uint8_t>(byte);
  }
  return highest;
}();
static_assert(kHighestStop < 32, "the stop bytes fit one 32-bit mask");
inline constexpr std::uint32_t kStopMask = [] {
  std::uint32_t mask = 0;
  for (std::uint32_t byte = 0; byte <= kHighestStop; ++byte) {
    if (lineByteOf(static_cast<std::uint8_t>(byte)) != LineByte::Kept) mask |= 1u << byte;
  }
  return mask;
}();

inline bool isStop(std::uint8_t byte) {
  return byte <= kHighestStop && ((kStopMask >> byte) & 1u) != 0;
}

// The index of the first stop byte in block[from, to), or `to`. Text is
// mostly printable, so a vector's width of bytes is passed over at a time
// while none of them is a control byte. A vector may reach past `to` into
// the rest of the block: those bytes are looked at, never taken.
template <std::size_t N>
std::size_t nextStop(const std::array<std::uint8_t, N>& block, std::size_t from, std::size_t to) {
  namespace simd = std::experimental;
  using Bytes = simd::native_simd<std::uint8_t>;
  // Vectors start before both `to` and the last vector's room in the block.
  const std::size_t vectorsEnd = std::min(to, block.size() - Bytes::size() + 1);
  std::size_t i = from;
  while (i < vectorsEnd) {
    const Bytes bytes(block.data() + i, simd::element_aligned);
    const auto control = bytes <= Bytes(kHighestStop);
    if (!simd::any_of(control)) {
      i += Bytes::size();
      continue;
    }
    i += static_cast<std::size_t>(simd::find_first_set(control));
    if (i >= to) return to;
    if (isStop(block[i])) return i;
    ++i;  // a tab or another control byte that lines keep
  }
  for (; i < to; ++i) {
    if (isStop(block[i])) return i;
  }
  return to;
}

// Gathers one line, a piece at a time, from the blocks it lies in. It keeps
// what the rules need of the bytes already passed (a CR, or a run of LFs,
// just before), so that a line and its end may lie over any number of
// blocks.
class LineGathering {
 public:
  enum class Then : std::uint8_t {
    LineEnds,
    // The bytes given are used up, or a dropped byte ended the piece.
    GoesOn,
    // A Ctrl-Z, not taken: the caller looks behind it.
    EndMark,
  };
  struct Piece {
    std::size_t kept;   // block[from, from + kept) goes into the line
    std::size_t taken;  // block[from, from + taken) is used up, line end included
    Then then;
  };

  template <std::size_t N>
  Piece gather(const std::array<std::uint8_t, N>& block, std::size_t from, std::size_t to) {
    std::size_t i = from;
    std::size_t keptEnd = from;
    for (;;) {
      if (after_ == After::CarriageReturn) {
        if (i == to) return {keptEnd - from, i - from, Then::GoesOn};
        const LineByte next = lineByteOf(block[i]);
        if (next == LineByte::EndMark) return {keptEnd - from, i - from, Then::EndMark};
        after_ = After::Other;
        if (next == LineByte::JoinsLines) ++i;
        return {keptEnd - from, i - from, Then::LineEnds};
      }
      if (after_ == After::LineFeeds) {
        while (i < to && lineByteOf(block[i]) == LineByte::JoinsLines) ++i;
        if (i == to) return {i - from, i - from, Then::GoesOn};
        after_ = After::Other;
        if (lineByteOf(block[i]) == LineByte::EndsLine) ++i;
      }
      i = nextStop(block, i, to);
      if (i == to) return {i - from, i - from, Then::GoesOn};
      switch (lineByteOf(block[i])) {
        case LineByte::EndsLine:
          keptEnd = i++;
          after_ = After::CarriageReturn;
          break;
        case LineByte::JoinsLines:
          ++i;
          after_ = After::LineFeeds;
          break;
        case LineByte::Dropped: return {i - from, i + 1 - from, Then::GoesOn};
        case LineByte::EndMark: return {i - from, i - from, Then::EndMark};
        case LineByte::Kept: ++i; break;
      }
    }
  }

 private:
  enum class After : std::uint8_t { Other, CarriageReturn, LineFeeds };
  After after_ = After::Other;
};

}  // namespace queldar::channels
