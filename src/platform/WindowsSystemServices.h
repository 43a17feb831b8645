// The console, standard error, clock and keyboard on a Windows host: the
// console is standard output, in the console's own code page.
#pragma once

#include <memory>

#include "platform/DosServices.h"

namespace queldar::platform {

// The services for this process; lives for the whole run.
std::unique_ptr<DosSystemServices> makeWindowsSystemServices();
// The one instance of the program (see processHostDosServices).
DosSystemServices& processWindowsSystemServices();

}  // namespace queldar::platform
