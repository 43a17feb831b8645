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
inline bool isOldEntryLine(std::string_view line, std::string_view listName) {
  // The first byte first: it tells nearly every line apart without a call.
  return !listName.empty() && !line.empty() && line.front() == listName.front() &&
         line.starts_with(listName);
}
// A line that begins with two blanks; it may stand before an old entry line.
inline constexpr std::string_view kHeldLineStart = "  ";
inline bool isTwoBlankLine(std::string_view line) { return line.starts_with(kHeldLineStart); }

// What becomes of a line read at the head of the copy loop. A held line
// waits for the line after it, and the two share its fate.
enum class LineFate { Copy, LeaveOut, Hold };

// Plain mode (lead text "NONE"): old entry lines are left out. Also the fate
// of a held line and the line after it, by that line.
inline LineFate plainModeFate(std::string_view line, const UpdaterConfig& config) {
  return isOldEntryLine(line, config.listName) ? LineFate::LeaveOut : LineFate::Copy;
}
// Lead-line mode: a two-blank line is held; any other line as in plain mode.
inline LineFate leadModeFate(std::string_view line, const UpdaterConfig& config) {
  return isTwoBlankLine(line) ? LineFate::Hold : plainModeFate(line, config);
}

// Streams the directory file into the temporary file, which stays open, and
// answers the reference length: the length of the last line read at the head
// of the loop. Sets the step number of every statement in `state`.
channels::Result<std::uint16_t> copyDirectory(channels::ChannelTable& channels, RunState& state,
                                              ProgressSpinner& spinner);

}  // namespace queldar::updater
