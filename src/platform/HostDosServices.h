// The DOS services of the host this program was built for; each host's
// files implement it once.
#pragma once

#include <memory>

#include "platform/DosServices.h"

namespace queldar::platform {

// The services for this process; lives for the whole run.
std::unique_ptr<DosServices> makeHostDosServices();

}  // namespace queldar::platform
