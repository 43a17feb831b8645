// The new entry of the files list at the end of the temporary file.
#pragma once

#include <string>
#include <string_view>

#include "channels/ChannelTable.h"
#include "updater/RunState.h"

namespace queldar::updater {

// The text padded with blanks or cut to exactly `width` characters.
std::string fitToWidth(std::string_view text, std::size_t width);

// Appends the lead line (unless the lead text is "NONE") and the entry line,
// both as wide as the reference length says (steps 380 and 390). The fitted
// description replaces the configured one.
channels::Status writeNewEntry(channels::ChannelTable& channels, RunState& state);

}  // namespace queldar::updater
