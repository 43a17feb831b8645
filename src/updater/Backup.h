// The backup of the directory file that a run replaces: its name beside the
// directory file, and the run's own files that the name may not be.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "channels/ChannelTable.h"
#include "updater/RunState.h"

namespace queldar::updater {

inline constexpr std::string_view kBackupExtension = "BAK";

// The full path of the backup of the file that a full path names: the same
// folder and name, with the extension .BAK in place of the file's own.
std::string backupPathOf(std::string_view fullPath);

// The name that keeps the directory file that the run replaces (step 460),
// or none for a run that keeps no backup. A name that is one of the run's
// own files, which the old directory file would take the place of, is
// refused.
channels::Result<std::optional<std::string_view>> nameBackup(channels::ChannelTable& channels,
                                                             RunState& state);

}  // namespace queldar::updater
