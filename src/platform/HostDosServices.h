// The DOS services of the host this program was built for; each host's
// files implement them once.
#pragma once

#include "platform/DosServices.h"

namespace queldar::platform {

// The services for the program itself: made on first use without memory
// from the heap, so that they are there even when no memory is. They live
// for the whole run.
DosServices processHostDosServices();

}  // namespace queldar::platform
