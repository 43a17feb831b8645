#include "platform/HostDosServices.h"
#include "platform/ProcessStart.h"
#include "platform/WindowsFileServices.h"
#include "platform/WindowsSystemServices.h"

namespace queldar::platform {

DosServices processHostDosServices() {
  return {processWindowsFileServices(), processWindowsSystemServices()};
}

// A new file never takes the place of a standard handle that is missing.
bool openClosedStandardDescriptors() { return true; }

}  // namespace queldar::platform
