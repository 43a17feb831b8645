// The DOS file services on a Linux host: drive C: is the root of the host file
// system, and DOS names are found among host names without regard to case.
#pragma once

#include <memory>

#include "platform/DosServices.h"

namespace queldar::platform {

// The services for this process; lives for the whole run.
std::unique_ptr<DosFileServices> makeLinuxFileServices();
// The one instance of the program (see processHostDosServices).
DosFileServices& processLinuxFileServices();

}  // namespace queldar::platform
