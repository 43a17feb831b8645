// The console, standard error, clock and keyboard on a Linux host: the
// console is standard output, held back a line at a time where it is no
// terminal.
#pragma once

#include <memory>

#include "platform/DosServices.h"

namespace queldar::platform {

// The services for this process; lives for the whole run.
std::unique_ptr<DosSystemServices> makeLinuxSystemServices();
// The one instance of the program (see processHostDosServices).
DosSystemServices& processLinuxSystemServices();

}  // namespace queldar::platform
