/*
 * Bytes go straight to the sink or gather in one buffer, which empties up to its last line end, or
 * wholly when full or flushed.
 */
#include "platform/CollectedConsole.h"

#include <algorithm>
#include <cstring>
#include <string_view>

namespace queldar::platform {

void CollectedConsole::write(std::span<const std::uint8_t> bytes) {
  if (!collect_) {
    sink_(bytes);
    return;
  }
  while (!bytes.empty()) {
    // At least 1, so the loop advances: a full buffer is flushed before the next round.
    const std::size_t taken = std::min(bytes.size(), kCapacity - held_);
    std::memcpy(bytes_.data() + held_, bytes.data(), taken);
    // The byte before the new ones may be the CR of a CR LF.
    const std::size_t searchFrom = held_ == 0 ? 0 : held_ - 1;
    held_ += taken;
    bytes = bytes.subspan(taken);
    if (held_ == kCapacity) {
      flush();
      continue;
    }
    const std::string_view fresh(reinterpret_cast<const char*>(bytes_.data()) + searchFrom,
                                 held_ - searchFrom);
    // With "abc\r" held and "\n" arriving, searchFrom is 3 and lineEnd 0, so 5 bytes go out.
    if (const std::size_t lineEnd = fresh.rfind("\r\n"); lineEnd != std::string_view::npos)
      writeOut(searchFrom + lineEnd + 2);
  }
}

void CollectedConsole::flush() {
  if (held_ > 0) writeOut(held_);
}

void CollectedConsole::writeOut(std::size_t count) {
  sink_(std::span(bytes_.data(), count));
  held_ -= count;
  // The unwritten tail may overlap its new place, which memcpy does not allow.
  std::memmove(bytes_.data(), bytes_.data() + count, held_);
}

}  // namespace queldar::platform
