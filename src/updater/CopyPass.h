// The copy of the directory file into the temporary file, leaving out the old
// entry lines of the files list and, in the lead-line mode, their lead lines.
#pragma once

#include <cstdint>
#include <string_view>

#include "channels/ChannelTable.h"
#include "updater/ProgressDisplay.h"
#include "updater/RunState.h"

namespace queldar::updater {

// A line whose first characters are the files list's name; an empty name
// marks no line. Inline, as the copy asks it for every line.
inline bool isOldEntryLine(std::string_view line, std::string_view listName) {
  // The first byte first: it tells nearly every line apart without a call.
  return !listName.empty() && !line.empty() && line.front() == listName.front() &&
         line.starts_with(listName);
}
// A line that begins with two blanks; it may stand before an old entry line.
inline bool isTwoBlankLine(std::string_view line) { return line.starts_with("  "); }

// Streams the directory file into the temporary file, which stays open, and
// answers the reference length: the length of the last line read at the head
// of the loop. Sets the step number of every statement in `state`.
channels::Result<std::uint16_t> copyDirectory(channels::ChannelTable& channels, RunState& state,
                                              ProgressSpinner& spinner);

}  // namespace queldar::updater
