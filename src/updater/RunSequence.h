// The program's driver: runs the numbered steps from start-up to the end.
#pragma once

#include <string_view>

#include "platform/DosServices.h"

namespace queldar::updater {

// Runs the whole update with the command tail (the text after the program's
// name) and answers the exit status.
int runUpdater(platform::DosServices dos, std::string_view commandTail);

}  // namespace queldar::updater
