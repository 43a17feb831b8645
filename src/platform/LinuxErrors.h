// How the host's errno values read as DOS errors: one table, so every
// service answers a refusal the same way.
#pragma once

#include <span>

#include "platform/DosServices.h"

namespace queldar::platform {

struct ErrnoMapping {
  int hostError;
  DosFailure failure;
};

// Every errno the services translate on purpose; anything else is a plain
// refusal (AccessDenied).
std::span<const ErrnoMapping> errnoMappings();

DosFailure dosFailureOfErrno(int hostError);

// A refused read or write: a device error names the direction it failed in.
DosFailure ioFailureOfErrno(int hostError, bool writing);

}  // namespace queldar::platform
