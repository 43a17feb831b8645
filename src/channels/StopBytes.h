// The bytes that end a run of ordinary bytes in a line, and the search for
// the next of them in a channel's block. Inline: it runs for every line read.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <experimental/simd>

namespace queldar::channels {

inline constexpr std::size_t kBlockSize = 512;

inline constexpr std::uint8_t kNul = 0;
inline constexpr std::uint8_t kLineFeed = 10;
inline constexpr std::uint8_t kCarriageReturn = 13;
inline constexpr std::uint8_t kCtrlZ = 26;

// The bytes that line gathering must look at one by one; every other byte
// just goes into the line.
inline bool isStop(std::uint8_t byte) {
  constexpr std::uint32_t kStopMask =
      (1u << kNul) | (1u << kLineFeed) | (1u << kCarriageReturn) | (1u << kCtrlZ);
  return byte <= kCtrlZ && ((kStopMask >> byte) & 1u) != 0;
}

// The index of the first stop byte in block[from, to), or `to`. Text is
// mostly printable, so a vector's width of bytes is passed over at a time
// while none of them is a control byte. A vector may reach past `to` into
// the rest of the block: those bytes are looked at, never taken.
inline std::size_t nextStop(const std::array<std::uint8_t, kBlockSize>& block, std::size_t from,
                            std::size_t to) {
  namespace simd = std::experimental;
  using Bytes = simd::native_simd<std::uint8_t>;
  // Vectors start before both `to` and the last vector's room in the block.
  const std::size_t vectorsEnd = std::min(to, block.size() - Bytes::size() + 1);
  std::size_t i = from;
  while (i < vectorsEnd) {
    const Bytes bytes(block.data() + i, simd::element_aligned);
    const auto control = bytes <= Bytes(kCtrlZ);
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

}  // namespace queldar::channels
