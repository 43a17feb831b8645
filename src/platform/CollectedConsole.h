// The console bytes on their way to standard output. A terminal gets every
// write at once, as the operator watches it; anything else (a pipe, a file,
// the journal) gets them a line at a time, so that the spinner's glyphs do
// not cost a system call each. Either way the bytes and their order are the
// same.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace queldar::platform {

class CollectedConsole {
 public:
  // Hands bytes to standard output; never fails.
  using Sink = void (*)(std::span<const std::uint8_t>);
  // What is held is written once this much is.
  static constexpr std::size_t kCapacity = 64 * 1024;

  // `collect`: whether standard output is something other than a terminal,
  // decided once for the run.
  CollectedConsole(Sink sink, bool collect) : sink_(sink), collect_(collect) {}
  CollectedConsole(const CollectedConsole&) = delete;
  CollectedConsole& operator=(const CollectedConsole&) = delete;
  ~CollectedConsole() { flush(); }

  // Collected bytes go out up to and including the last CR LF among them,
  // a CR LF split between two writes included.
  void write(std::span<const std::uint8_t> bytes);
  void flush();

 private:
  void writeOut(std::size_t count);

  Sink sink_;
  bool collect_;
  std::size_t held_ = 0;
  // In the object itself: the services live in static storage, there even
  // when the heap is not.
  std::array<std::uint8_t, kCapacity> bytes_;
};

}  // namespace queldar::platform
