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
// marks no line.
bool isOldEntryLine(std::string_view line, std::string_view listName);
// A line that begins with two blanks; it may stand before an old entry line.
bool isTwoBlankLine(std::string_view line);

// Streams the directory file into the temporary file, which stays open, and
// answers the reference length: the length of the last line read at the head
// of the loop. Sets the step number of every statement in `state`.
channels::Result<std::uint16_t> copyDirectory(channels::ChannelTable& channels, RunState& state,
                                              ProgressSpinner& spinner);

}  // namespace queldar::updater
