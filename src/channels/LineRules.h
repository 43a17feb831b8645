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
#include <span>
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

// The places of bytes[start, start + 64) that may hold a stop byte, as
// bits: a control byte no higher than the highest stop. Text is mostly
// printable, so a vector's width of bytes is compared at a time; where
// fewer than 64 bytes lie there, as many as do.
inline std::uint64_t stopCandidates(std::span<const std::uint8_t> bytes, std::size_t start) {
  namespace simd = std::experimental;
  using Bytes = simd::native_simd<std::uint8_t>;
  static_assert(64 % Bytes::size() == 0);
  std::uint64_t bits = 0;
  if (start + 64 <= bytes.size()) {
#pragma GCC unroll 8
    for (std::size_t i = 0; i < 64; i += Bytes::size()) {
      const Bytes vector(bytes.data() + start + i, simd::element_aligned);
      bits |= static_cast<std::uint64_t>((vector <= Bytes(kHighestStop)).__to_bitset().to_ullong())
              << i;
    }
    return bits;
  }
  for (std::size_t i = start; i < bytes.size(); ++i) {
    if (bytes[i] <= kHighestStop) bits |= std::uint64_t{1} << (i - start);
  }
  return bits;
}

// The index of the first stop byte in bytes[from, ...), or bytes.size().
inline std::size_t nextStop(std::span<const std::uint8_t> bytes, std::size_t from) {
  for (std::size_t start = from; start < bytes.size(); start += 64) {
    for (std::uint64_t bits = stopCandidates(bytes, start); bits != 0; bits &= bits - 1) {
      const std::size_t at = start + static_cast<std::size_t>(std::countr_zero(bits));
      // Else a tab or another control byte that lines keep.
      if (inStopMask(bytes[at])) return at;
    }
  }
  return bytes.size();
}

// A line that lies whole in a block joins no lines: the byte that would is
// a stop byte. LineScan.h finds such lines.
static_assert(isStop(kLineFeed));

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

  // The piece of the line that begins at `from` in `block`, the bytes at
  // hand.
  [[gnu::always_inline]] Piece gather(std::span<const std::uint8_t> block, std::size_t from) {
    const std::size_t to = block.size();
    if (after_ == After::CarriageReturn) return endAfterCarriageReturn(block, from, from, from);
    std::size_t i = from;
    for (;;) {
      if (after_ == After::LineFeeds) {
        while (i < to && joinsLines(block[i])) ++i;
        if (i == to) return {i - from, i - from, Then::GoesOn};
        after_ = After::Other;
        if (endsLine(block[i])) ++i;
      }
      i = nextStop(block, i);
      if (i == to) return {i - from, i - from, Then::GoesOn};
      if (endsLine(block[i])) {
        after_ = After::CarriageReturn;
        return endAfterCarriageReturn(block, from, i, i + 1);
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
  // or the block's end when the block ends with the CR.
  [[gnu::always_inline]] Piece endAfterCarriageReturn(std::span<const std::uint8_t> block,
                                                      std::size_t from, std::size_t keptEnd,
                                                      std::size_t i) {
    if (i == block.size()) return {keptEnd - from, i - from, Then::GoesOn};
    if (isEndMark(block[i])) return {keptEnd - from, i - from, Then::EndMark};
    after_ = After::Other;
    if (joinsLines(block[i])) ++i;
    return {keptEnd - from, i - from, Then::LineEnds};
  }

  After after_ = After::Other;
};

}  // namespace queldar::channels
