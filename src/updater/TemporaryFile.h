// The temporary file's life: beside the directory file, refused while it is
// the only copy of the directory, created on its channel, then given the
// directory file's name.
#pragma once

#include <string_view>

#include "channels/ChannelTable.h"
#include "updater/RunState.h"

namespace queldar::updater {

inline constexpr std::string_view kTemporaryFileName = "QVD$$$$$.$$0";

// Creates or replaces the temporary file on its channel (step 100).
channels::Status openTemporaryFile(channels::ChannelTable& channels, RunState& state);

// Closes the temporary file (step 450), puts it in the directory file's place,
// keeping the old one as its backup where the run keeps one, and shows the
// done text (step 460).
channels::Status replaceDirectory(channels::ChannelTable& channels, RunState& state);

}  // namespace queldar::updater
