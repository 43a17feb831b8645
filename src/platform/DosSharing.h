// The sharing modes of the open service's mode byte, read once for every
// host: each host maps them onto its own means of keeping others out.
#pragma once

#include <cstdint>

#include "platform/DosServices.h"

namespace queldar::platform {

enum class Sharing { Compatibility, DenyReadWrite, DenyWrite, DenyRead, DenyNone };

// The sharing mode in bits 4 to 6; InvalidFunction for one DOS does not have.
inline DosResult<Sharing> sharingOf(std::uint8_t modeByte) {
  switch (modeByte & 0x70) {
    case CompatibilitySharing: return Sharing::Compatibility;
    case 0x10: return Sharing::DenyReadWrite;
    case 0x20: return Sharing::DenyWrite;
    case 0x30: return Sharing::DenyRead;
    case DenyNoneSharing: return Sharing::DenyNone;
    default: return dosFailure(InvalidFunction);
  }
}

// Whether the access in the low bits includes writing.
inline bool writesWith(std::uint8_t modeByte) {
  const int access = modeByte & 0x07;
  return access == WriteAccess || access == ReadWriteAccess;
}

}  // namespace queldar::platform
