// How the system's error numbers (GetLastError) read as DOS errors: one
// table, so every service answers a refusal the same way. The low numbers
// are the DOS numbers themselves.
#pragma once

#include <cstdint>
#include <span>

#include "platform/DosServices.h"

namespace queldar::platform {

struct WindowsErrorMapping {
  std::uint32_t hostError;
  DosFailure failure;
};

// Every error the services translate on purpose; anything else is a plain
// refusal (AccessDenied).
std::span<const WindowsErrorMapping> windowsErrorMappings();

DosFailure dosFailureOfWindowsError(std::uint32_t hostError);

// A refused read or write: a device error names the direction it failed in.
DosFailure ioFailureOfWindowsError(std::uint32_t hostError, bool writing);

// A full disk or quota: a write that meets one takes fewer bytes instead of
// failing.
bool isDiskFull(std::uint32_t hostError);

}  // namespace queldar::platform
