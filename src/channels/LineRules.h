// How the bytes of a text file make lines: what each byte does, and the
// gathering of one line from a block of bytes, which every reading of a line
// goes through. Inline: it runs for every line read.
#pragma once

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <experimental/simd>
#include <ranges>
#include <string_view>

namespace queldar::channels {

inline constexpr std::uint8_t kNul = 0;
inline constexpr std::uint8_t kLineFeed = 10;
inline constexpr std::uint8_t kCarriageReturn = 13;
inline constexpr std::uint8_t kCtrlZ = 26;

// Every line written ends so.
inline constexpr std::string_view kLineEnd = "\r\n";

// What each byte does to the line it is met in; every other byte is kept.
//
// A CR ends the line; an LF directly after it belongs to the line end.
constexpr bool endsLine(std::uint8_t byte) { return byte == kCarriageReturn; }
// An LF stays in the line and ends none; neither do the LFs directly after
// it, nor the CR directly after those.
constexpr bool joinsLines(std::uint8_t byte) { return byte == kLineFeed; }
// A NUL is never part of a line.
constexpr bool isDropped(std::uint8_t byte) { return byte == kNul; }
// A Ctrl-Z is the end of the data, when nothing but Ctrl-Z follows it.
constexpr bool isEndMark(std::uint8_t byte) { return byte == kCtrlZ; }

// A line that holds an LF: Unix line ends, which end no line here, joined
// the lines they ended into it. The LF is the one byte that joins lines, so
// a search for it serves.
inline bool holdsJoinedLines(std::string_view line) {
  static_assert(joinsLines(kLineFeed));
  return line.contains(static_cast<char>(kLineFeed));
}

// The bytes that end a run of kept bytes.
constexpr bool isStop(std::uint8_t byte) {
  return endsLine(byte) || joinsLines(byte) || isDropped(byte) || isEndMark(byte);
}
// They are control bytes, so that a vector of bytes above the highest of
// them holds none, and the search tests a byte against one mask of them.
static_assert(std::ranges::none_of(std::views::iota(32, 256),
                                   [](int byte) {
                                     return isStop(static_cast<std::uint8_t>(byte));
                                   }),
              "the stop bytes are control bytes");
inline constexpr std::uint32_t kStopMask = [] {
  std::uint32_t mask = 0;
  for (std::uint32_t byte = 0; byte < 32; ++byte) {
    if (isStop(static_cast<std::uint8_t>(byte))) mask |= 1u << byte;
  }
  return mask;
}();
inline constexpr std::uint8_t kHighestStop =
    static_cast<std::uint8_t>(31 - std::countl_zero(kStopMask));
inline bool inStopMask(std::uint8_t byte) {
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
    if (inStopMask(block[i])) return i;
    ++i;  // a tab or another control byte that lines keep
  }
  for (; i < to; ++i) {
    if (inStopMask(block[i])) return i;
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
  [[gnu::always_inline]] Piece gather(const std::array<std::uint8_t, N>& block, std::size_t from,
                                      std::size_t to) {
    if (after_ == After::CarriageReturn) return endAfterCarriageReturn(block, from, from, from, to);
    std::size_t i = from;
    for (;;) {
      if (after_ == After::LineFeeds) {
        while (i < to && joinsLines(block[i])) ++i;
        if (i == to) return {i - from, i - from, Then::GoesOn};
        after_ = After::Other;
        if (endsLine(block[i])) ++i;
      }
      i = nextStop(block, i, to);
      if (i == to) return {i - from, i - from, Then::GoesOn};
      if (endsLine(block[i])) {
        after_ = After::CarriageReturn;
        return endAfterCarriageReturn(block, from, i, i + 1, to);
      }
      if (joinsLines(block[i])) {
        ++i;
        after_ = After::LineFeeds;
        continue;
      }
      if (isDropped(block[i])) return {i - from, i + 1 - from, Then::GoesOn};
      if (isEndMark(block[i])) return {i - from, i - from, Then::EndMark};
      ++i;  // a kept byte, should the search stop at one
    }
  }

 private:
  enum class After : std::uint8_t { Other, CarriageReturn, LineFeeds };

  // The line ended at `keptEnd` with a CR; `i` is the byte after the CR,
  // or `to` when the block ends with the CR.
  template <std::size_t N>
  [[gnu::always_inline]] Piece endAfterCarriageReturn(const std::array<std::uint8_t, N>& block,
                                                      std::size_t from, std::size_t keptEnd,
                                                      std::size_t i, std::size_t to) {
    if (i == to) return {keptEnd - from, i - from, Then::GoesOn};
    if (isEndMark(block[i])) return {keptEnd - from, i - from, Then::EndMark};
    after_ = After::Other;
    if (joinsLines(block[i])) ++i;
    return {keptEnd - from, i - from, Then::LineEnds};
  }

  After after_ = After::Other;
};

}  // namespace queldar::channels
