// The run's configuration: the configuration file's name and six lines, the
// paths derived from them, the date stamp and the size of the files list.
#pragma once

#include <string>
#include <string_view>

#include "channels/ChannelTable.h"
#include "platform/DosServices.h"
#include "updater/RunState.h"

namespace queldar::updater {

inline constexpr std::string_view kDefaultConfigFileName = "QUELDAR.CFG";

// The command tail up to its first CR or NUL, without the blanks at either
// end, a to z in capitals. Only code 32 counts as a blank.
std::string configFileNameFrom(std::string_view commandTail);
// An empty name means the default name in the current directory.
std::string withDefaultConfigFileName(std::string name);

// MM-DD-YY.
std::string makeDateStamp(const platform::LocalDate& date);

// The path up to and including its last backslash or colon; empty when it
// holds neither.
std::string directoryPart(std::string_view path);

// Reads the six lines of the configuration file (step 50), closes it and
// derives the temporary file's path (step 60).
channels::Status readConfiguration(channels::ChannelTable& channels, RunState& state);

// Builds the files list's path and takes the file's length as its size
// (step 320). The size is set only once it is known.
channels::Status measureFilesList(channels::ChannelTable& channels, RunState& state);

}  // namespace queldar::updater
