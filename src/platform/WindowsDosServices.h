// The DOS services on a Windows host: the system's own drive letters and
// current directories, names found by the file system, DOS sharing modes as
// the system's share flags.
#pragma once

#include <memory>

#include "platform/DosServices.h"

namespace queldar::platform {

// The services for this process; lives for the whole run.
std::unique_ptr<DosServices> makeWindowsDosServices();

}  // namespace queldar::platform
