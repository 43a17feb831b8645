// The scan for lines that lie whole in a block, 64 bytes at a time: vector
// compares give the stop bytes of LineRules.h and the line starts as bits,
// lines are counted by population count, and only the line starts whose
// first byte a caller asks for are looked at one by one. The widest vector
// the processor has is chosen once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace queldar::channels {

// The ways the 64 bytes' bits are found: one loop of plain compares, and
// the vector units of x86.
enum class ScanKernel : std::uint8_t { Portable, Sse2, Avx2 };

// The kernels this processor runs, the one chosen last.
std::span<const ScanKernel> scanKernels();

// The bytes whose lines a caller looks at: a line that begins with either
// is not passed. Both may be the same byte.
struct LookAtFirst {
  std::uint8_t one;
  std::uint8_t other;
};

// What a pass over the lines from `from` on met.
struct PassedLines {
  // The line not passed: it begins with a byte to look at, does not lie
  // whole (a NUL, an LF or a Ctrl-Z in it, a lone CR at its end, or no
  // line end before the bytes end), or is longer than the longest taken.
  // The end of the bytes when every line was passed.
  std::size_t at;
  std::size_t lines;       // passed, each a whole line ended by CR LF
  std::size_t lastLength;  // of the last line passed, when any was
  bool lookAt;             // the line at `at` begins with a byte to look at
};

// Passes the lines from `from`, where a line begins, that lie whole in
// `bytes` with at most `longest` bytes (62 or more) before their CR LF and
// begin with neither byte to look at.
PassedLines passWholeLines(std::span<const std::uint8_t> bytes, std::size_t from, LookAtFirst first,
                           std::size_t longest);
// The same with the given kernel, which must be one of scanKernels().
PassedLines passWholeLines(ScanKernel kernel, std::span<const std::uint8_t> bytes, std::size_t from,
                           LookAtFirst first, std::size_t longest);

// No line lies whole there.
inline constexpr std::size_t kNoWholeLine = static_cast<std::size_t>(-1);

// Where the line that begins at `from` ends (its CR), when it lies whole:
// kept bytes only, up to a CR with an LF after it. Else kNoWholeLine.
std::size_t wholeLineEnd(std::span<const std::uint8_t> bytes, std::size_t from);
std::size_t wholeLineEnd(ScanKernel kernel, std::span<const std::uint8_t> bytes, std::size_t from);

}  // namespace queldar::channels
