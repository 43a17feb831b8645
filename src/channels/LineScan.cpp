// The scan for whole lines, 64 bytes at a time. Every kernel answers the
// same bits of 64 bytes; what the bits mean for lines is worked out once,
// in passWith and endWith, for all of them.
#include "channels/LineScan.h"

#include <array>
#include <bit>
#include <cstring>

#include "channels/LineRules.h"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace queldar::channels {

namespace {

// The one byte a rule holds for.
constexpr std::uint8_t onlyByte(bool (*rule)(std::uint8_t)) {
  int found = -1;
  for (int byte = 0; byte < 256; ++byte) {
    if (rule(static_cast<std::uint8_t>(byte))) found = found < 0 ? byte : 256;
  }
  return found >= 0 && found < 256 ? static_cast<std::uint8_t>(found) : throw "not one byte";
}
constexpr std::uint8_t kEndByte = onlyByte(endsLine);
constexpr std::uint8_t kJoinByte = onlyByte(joinsLines);

constexpr std::size_t kStopCount = [] {
  std::size_t count = 0;
  for (int byte = 0; byte < 256; ++byte) count += isStop(static_cast<std::uint8_t>(byte));
  return count;
}();
constexpr std::array<std::uint8_t, kStopCount> kStopBytes = [] {
  std::array<std::uint8_t, kStopCount> bytes{};
  std::size_t next = 0;
  for (int byte = 0; byte < 256; ++byte) {
    if (isStop(static_cast<std::uint8_t>(byte))) bytes[next++] = static_cast<std::uint8_t>(byte);
  }
  return bytes;
}();

// Fills the 64 bytes past the end of the data: no stop, and the bits of a
// first byte there are cleared.
constexpr std::uint8_t kPad = 0xFF;
static_assert(!isStop(kPad));

// Bit i stands for byte i of 64.
struct ChunkBits {
  std::uint64_t stops;  // isStop
  std::uint64_t ends;   // endsLine
  std::uint64_t joins;  // joinsLines
  std::uint64_t first;  // a byte to look at
};

// The stop bytes other than the two that end and join lines, whose bits
// are found anyway.
constexpr std::size_t kOtherStopCount = kStopCount - 2;
constexpr std::array<std::uint8_t, kOtherStopCount> kOtherStops = [] {
  std::array<std::uint8_t, kOtherStopCount> bytes{};
  std::size_t next = 0;
  for (const std::uint8_t stop : kStopBytes) {
    if (stop != kEndByte && stop != kJoinByte) bytes[next++] = stop;
  }
  return bytes;
}();
static_assert(isStop(kEndByte) && isStop(kJoinByte));

// Each kernel is made once a pass, with what it compares against at hand.
class PortableChunks {
 public:
  explicit PortableChunks(LookAtFirst first) : first_(first) {}
  ChunkBits of(const std::uint8_t* bytes) const {
    ChunkBits bits{0, 0, 0, 0};
    for (unsigned i = 0; i < 64; ++i) {
      const std::uint8_t byte = bytes[i];
      const std::uint64_t bit = std::uint64_t{1} << i;
      bits.stops |= inStopMask(byte) ? bit : 0;
      bits.ends |= byte == kEndByte ? bit : 0;
      bits.joins |= byte == kJoinByte ? bit : 0;
      bits.first |= byte == first_.one || byte == first_.other ? bit : 0;
    }
    return bits;
  }

 private:
  LookAtFirst first_;
};

#if defined(__x86_64__)
// SSE2 is in every x86-64 processor.
class Sse2Chunks {
 public:
  explicit Sse2Chunks(LookAtFirst first)
      : end_(all(kEndByte)), join_(all(kJoinByte)), one_(all(first.one)), other_(all(first.other)) {
    for (std::size_t i = 0; i < kOtherStopCount; ++i) stops_[i] = all(kOtherStops[i]);
  }
  ChunkBits of(const std::uint8_t* bytes) const {
    ChunkBits bits{0, 0, 0, 0};
#pragma GCC unroll 4
    for (unsigned i = 0; i < 64; i += 16) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + i));
      const __m128i ends = _mm_cmpeq_epi8(v, end_);
      const __m128i joins = _mm_cmpeq_epi8(v, join_);
      __m128i stops = _mm_or_si128(ends, joins);
#pragma GCC unroll 4
      for (const __m128i& stop : stops_) stops = _mm_or_si128(stops, _mm_cmpeq_epi8(v, stop));
      bits.stops |= bitsOf(stops) << i;
      bits.ends |= bitsOf(ends) << i;
      bits.joins |= bitsOf(joins) << i;
      bits.first |= bitsOf(_mm_or_si128(_mm_cmpeq_epi8(v, one_), _mm_cmpeq_epi8(v, other_))) << i;
    }
    return bits;
  }

 private:
  static __m128i all(std::uint8_t byte) { return _mm_set1_epi8(static_cast<char>(byte)); }
  static std::uint64_t bitsOf(__m128i mask) {
    return static_cast<std::uint64_t>(static_cast<std::uint16_t>(_mm_movemask_epi8(mask)));
  }
  __m128i end_, join_, one_, other_;
  __m128i stops_[kOtherStopCount];
};

// The Windows build leaves AVX2 out: its compiler cannot align 32-byte
// values that spill to the stack.
#if !defined(_WIN32)
#define QUELDAR_SCAN_AVX2 1
class Avx2Chunks {
 public:
  [[gnu::target("avx2")]] explicit Avx2Chunks(LookAtFirst first)
      : end_(all(kEndByte)), join_(all(kJoinByte)), one_(all(first.one)), other_(all(first.other)) {
    for (std::size_t i = 0; i < kOtherStopCount; ++i) stops_[i] = all(kOtherStops[i]);
  }
  [[gnu::target("avx2")]] ChunkBits of(const std::uint8_t* bytes) const {
    ChunkBits bits{0, 0, 0, 0};
#pragma GCC unroll 2
    for (unsigned i = 0; i < 64; i += 32) {
      const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(bytes + i));
      const __m256i ends = _mm256_cmpeq_epi8(v, end_);
      const __m256i joins = _mm256_cmpeq_epi8(v, join_);
      __m256i stops = _mm256_or_si256(ends, joins);
#pragma GCC unroll 4
      for (const __m256i& stop : stops_) stops = _mm256_or_si256(stops, _mm256_cmpeq_epi8(v, stop));
      bits.stops |= bitsOf(stops) << i;
      bits.ends |= bitsOf(ends) << i;
      bits.joins |= bitsOf(joins) << i;
      bits.first |=
          bitsOf(_mm256_or_si256(_mm256_cmpeq_epi8(v, one_), _mm256_cmpeq_epi8(v, other_))) << i;
    }
    return bits;
  }

 private:
  [[gnu::target("avx2")]] static __m256i all(std::uint8_t byte) {
    return _mm256_set1_epi8(static_cast<char>(byte));
  }
  [[gnu::target("avx2")]] static std::uint64_t bitsOf(__m256i mask) {
    return static_cast<std::uint64_t>(static_cast<std::uint32_t>(_mm256_movemask_epi8(mask)));
  }
  __m256i end_, join_, one_, other_;
  __m256i stops_[kOtherStopCount];
};
#endif
#endif

// The bits of bytes[base, base + 64), of those from `from` on; where the
// data end before, as if padded.
template <class Chunks>
ChunkBits bitsAt(const Chunks& chunks, std::span<const std::uint8_t> bytes, std::size_t base,
                 std::size_t from) {
  ChunkBits bits;
  if (base + 64 <= bytes.size()) {
    bits = chunks.of(bytes.data() + base);
  } else {
    std::array<std::uint8_t, 64> tail;
    tail.fill(kPad);
    std::memcpy(tail.data(), bytes.data() + base, bytes.size() - base);
    bits = chunks.of(tail.data());
    bits.first &= (std::uint64_t{1} << (bytes.size() - base)) - 1;
  }
  if (from > base) {
    const std::uint64_t keep = ~std::uint64_t{0} << (from - base);
    bits.stops &= keep;
    bits.ends &= keep;
    bits.joins &= keep;
    bits.first &= keep;
  }
  return bits;
}

// The CRs of the 64 bytes at `base` that an LF follows: the ends of lines
// that end in CR LF. The byte after the 64 is looked at for the last.
std::uint64_t crLfPairs(std::span<const std::uint8_t> bytes, std::size_t base,
                        const ChunkBits& bits) {
  const std::uint64_t nextJoins = base + 64 < bytes.size() && joinsLines(bytes[base + 64]);
  return bits.ends & ((bits.joins >> 1) | (nextJoins << 63));
}

// The highest bit set, as an index; bits must not be 0.
std::size_t highest(std::uint64_t bits) {
  return 63 - static_cast<std::size_t>(std::countl_zero(bits));
}
// Bits 0 to `bit`.
std::uint64_t upTo(std::size_t bit) { return (std::uint64_t{2} << bit) - 1; }

template <class Chunks>
PassedLines passWith(std::span<const std::uint8_t> bytes, std::size_t from, LookAtFirst first,
                     std::size_t longest) {
  const std::size_t size = bytes.size();
  if (from >= size) return {from, 0, 0, false};
  if (bytes[from] == first.one || bytes[from] == first.other) return {from, 0, 0, true};
  // The line not yet passed, the start of the one before it, and the line
  // ends of the 64 bytes before, whose LF or next line may lie in these.
  std::size_t line = from;
  std::size_t before = from;
  std::size_t lines = 0;
  std::uint64_t pairsBefore = 0;
  const Chunks chunks(first);
  for (std::size_t base = from - from % 64; base < size; base += 64) {
    const ChunkBits bits = bitsAt(chunks, bytes, base, from);
    const std::uint64_t pairs = crLfPairs(bytes, base, bits);
    // A stop that is no part of a CR LF keeps its line from lying whole.
    const std::uint64_t strays = bits.stops & ~(pairs | (pairs << 1) | (pairsBefore >> 63));
    // A line begins two bytes after each CR of a CR LF.
    const std::uint64_t starts = (pairs << 2) | (pairsBefore >> 62);
    pairsBefore = pairs;

    // Where the line at `line` is followed by the next, or past these bytes.
    const std::size_t next = starts != 0 ? base + std::countr_zero(starts) : base + 64;
    std::size_t stop = size;  // the first line not passed, if it begins here
    if (next - line > longest + kLineEnd.size()) stop = line;
    if (const std::uint64_t looks = starts & bits.first; looks != 0)
      stop = std::min(stop, base + std::countr_zero(looks));
    if (strays != 0) {
      const std::uint64_t startsUpTo = starts & upTo(std::countr_zero(strays));
      stop = std::min(stop, startsUpTo != 0 ? base + highest(startsUpTo) : line);
    }

    if (stop == size) {
      if (starts != 0) {
        const std::size_t last = highest(starts);
        const std::uint64_t others = starts ^ (std::uint64_t{1} << last);
        before = others != 0 ? base + highest(others) : line;
        line = base + last;
        lines += static_cast<std::size_t>(std::popcount(starts));
      }
      continue;
    }
    if (stop != line) {
      const std::uint64_t passed = starts & upTo(stop - base);
      const std::uint64_t others = passed ^ (std::uint64_t{1} << (stop - base));
      before = others != 0 ? base + highest(others) : line;
      lines += static_cast<std::size_t>(std::popcount(passed));
      line = stop;
    }
    return {line, lines, lines > 0 ? line - kLineEnd.size() - before : 0,
            line < size && (bytes[line] == first.one || bytes[line] == first.other)};
  }
  // A CR LF that ends the data begins a line at its end, past the last 64
  // bytes looked at.
  if (((pairsBefore >> 62) & 1) != 0 && size - line <= longest + kLineEnd.size()) {
    before = line;
    line = size;
    ++lines;
  }
  return {line, lines, lines > 0 ? line - kLineEnd.size() - before : 0, false};
}

template <class Chunks>
std::size_t endWith(std::span<const std::uint8_t> bytes, std::size_t from) {
  const Chunks chunks(LookAtFirst{kPad, kPad});
  for (std::size_t base = from - from % 64; base < bytes.size(); base += 64) {
    const ChunkBits bits = bitsAt(chunks, bytes, base, from);
    const std::uint64_t pairs = crLfPairs(bytes, base, bits);
    // Before the first CR LF, any stop ends the look; the LF of a CR LF is
    // never met before its CR.
    const std::uint64_t stops = pairs | (bits.stops & ~(pairs << 1));
    if (stops == 0) continue;
    const int at = std::countr_zero(stops);
    return ((pairs >> at) & 1) != 0 ? base + static_cast<std::size_t>(at) : kNoWholeLine;
  }
  return kNoWholeLine;
}

// Each kernel's loop compiled for its own instructions, the bits inlined.
[[gnu::flatten]] PassedLines passPortable(std::span<const std::uint8_t> bytes, std::size_t from,
                                          LookAtFirst first, std::size_t longest) {
  return passWith<PortableChunks>(bytes, from, first, longest);
}
[[gnu::flatten]] std::size_t endPortable(std::span<const std::uint8_t> bytes, std::size_t from) {
  return endWith<PortableChunks>(bytes, from);
}
#if defined(__x86_64__)
[[gnu::flatten]] PassedLines passSse2(std::span<const std::uint8_t> bytes, std::size_t from,
                                      LookAtFirst first, std::size_t longest) {
  return passWith<Sse2Chunks>(bytes, from, first, longest);
}
[[gnu::flatten]] std::size_t endSse2(std::span<const std::uint8_t> bytes, std::size_t from) {
  return endWith<Sse2Chunks>(bytes, from);
}
#endif
#if defined(QUELDAR_SCAN_AVX2)
[[gnu::target("avx2"), gnu::flatten]] PassedLines passAvx2(std::span<const std::uint8_t> bytes,
                                                           std::size_t from, LookAtFirst first,
                                                           std::size_t longest) {
  return passWith<Avx2Chunks>(bytes, from, first, longest);
}
[[gnu::target("avx2"), gnu::flatten]] std::size_t endAvx2(std::span<const std::uint8_t> bytes,
                                                          std::size_t from) {
  return endWith<Avx2Chunks>(bytes, from);
}
#endif

struct Kernels {
  std::array<ScanKernel, 3> kernels{};
  std::size_t count = 0;
};

const Kernels& available() {
  static const Kernels found = [] {
    Kernels k;
    k.kernels[k.count++] = ScanKernel::Portable;
#if defined(__x86_64__)
    k.kernels[k.count++] = ScanKernel::Sse2;
#endif
#if defined(QUELDAR_SCAN_AVX2)
    if (__builtin_cpu_supports("avx2")) k.kernels[k.count++] = ScanKernel::Avx2;
#endif
    return k;
  }();
  return found;
}

ScanKernel chosen() {
  static const ScanKernel kernel = scanKernels().back();
  return kernel;
}

}  // namespace

std::span<const ScanKernel> scanKernels() {
  const Kernels& k = available();
  return std::span(k.kernels).first(k.count);
}

PassedLines passWholeLines(ScanKernel kernel, std::span<const std::uint8_t> bytes, std::size_t from,
                           LookAtFirst first, std::size_t longest) {
  switch (kernel) {
#if defined(QUELDAR_SCAN_AVX2)
    case ScanKernel::Avx2: return passAvx2(bytes, from, first, longest);
#endif
#if defined(__x86_64__)
    case ScanKernel::Sse2: return passSse2(bytes, from, first, longest);
#endif
    default: return passPortable(bytes, from, first, longest);
  }
}

PassedLines passWholeLines(std::span<const std::uint8_t> bytes, std::size_t from, LookAtFirst first,
                           std::size_t longest) {
  return passWholeLines(chosen(), bytes, from, first, longest);
}

std::size_t wholeLineEnd(ScanKernel kernel, std::span<const std::uint8_t> bytes, std::size_t from) {
  switch (kernel) {
#if defined(QUELDAR_SCAN_AVX2)
    case ScanKernel::Avx2: return endAvx2(bytes, from);
#endif
#if defined(__x86_64__)
    case ScanKernel::Sse2: return endSse2(bytes, from);
#endif
    default: return endPortable(bytes, from);
  }
}

std::size_t wholeLineEnd(std::span<const std::uint8_t> bytes, std::size_t from) {
  return wholeLineEnd(chosen(), bytes, from);
}

}  // namespace queldar::channels
