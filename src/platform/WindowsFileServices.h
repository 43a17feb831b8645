// The DOS file services on a Windows host: the system's own drive letters and
// current directories, names found by the file system, DOS sharing modes as
// the system's share flags.
#pragma once

#include <memory>

#include "platform/DosServices.h"

namespace queldar::platform {

// The services for this process; lives for the whole run.
std::unique_ptr<DosFileServices> makeWindowsFileServices();
// The one instance of the program (see processHostDosServices).
DosFileServices& processWindowsFileServices();

}  // namespace queldar::platform
