// The DOS services of the host this program was built for; each host's
// files implement it once.
#pragma once

#include <memory>

#include "platform/DosServices.h"

namespace queldar::platform {

// The services for this process; lives for the whole run.
std::unique_ptr<DosServices> makeHostDosServices();
// The same for the program itself: made on first use without memory from
// the heap, so that it is there even when no memory is.
DosServices& processHostDosServices();

}  // namespace queldar::platform
