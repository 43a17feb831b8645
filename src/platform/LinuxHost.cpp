#include "platform/HostDosServices.h"
#include "platform/LinuxDosServices.h"

namespace queldar::platform {

std::unique_ptr<DosServices> makeHostDosServices() { return makeLinuxDosServices(); }

}  // namespace queldar::platform
