// The DOS services on a Linux host: drive C: is the root of the host file
// system, and DOS names are found among host names without regard to case.
#pragma once

#include <memory>

#include "platform/DosServices.h"

namespace queldar::platform {

// The services for this process; lives for the whole run.
std::unique_ptr<DosServices> makeLinuxDosServices();
// The same for the program itself: made on first use without memory from
// the heap, so that it is there even when no memory is.
DosServices& processDosServices();

}  // namespace queldar::platform
