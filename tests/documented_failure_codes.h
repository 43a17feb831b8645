// The failure code that the channels document for each refused DOS call, by
// DOS error and call, written from the documented open, create, read, write,
// close, seek, delete and rename rules rather than from the mapping's code.
// The mapping's own test and the fault sweep both judge the mapping by it, so
// a wrong mapping fails both.
#pragma once

#include <array>
#include <optional>

#include "channels/DosErrorMapping.h"
#include "platform/DosServices.h"

namespace queldar::documented {

using channels::DosCall;
using platform::DosFailure;

// A find-next that this answer ends without a failure: no further match.
inline constexpr int kSearchOver = 0;

struct FailureCodes {
  const char* what;
  DosFailure failure;
  // The code shown for the refusal of each call.
  int openInput, openOutput, create, createOnDos2, transfer, seek, search, searchNext, remove,
      rename;
};

constexpr DosFailure answered(std::uint16_t code, std::uint16_t extended) {
  return DosFailure{code, extended};
}
// A device error that the service failed instead of prompting.
constexpr DosFailure device(std::uint16_t errorClass, bool characterDevice = false) {
  return DosFailure{platform::FailOnCritical, errorClass, characterDevice};
}
// A device error fails every call with the same code.
constexpr FailureCodes onDevice(const char* what, DosFailure failure, int code) {
  return {what, failure, code, code, code, code, code, code, code, code, code, code};
}

// Columns: open for input, open for output (a missing file is made first, so
// a missing file here is one that vanished again), create, create before DOS
// 3.0, read/write/close, seek, find first, find next, delete, rename.
// Not constexpr: a failure may carry the host's reason, which holds text.
inline const std::array kFailureCodes = {
    // A refused open: path 76, handles 67, access 70 for a conflict with
    // another program and 75 otherwise, anything else 53 for reading and 67
    // for writing. A refused create: 67, but 75 for access denied unless
    // the directory is full (or DOS cannot tell why). Reads, writes and
    // closes: 70 or 75. Seeks: 63. Delete: 53 where nothing matches, 75 for
    // access denied, 53 for anything else. Rename: 53 missing file, 76
    // missing path, 58 access denied or name taken, 74 across drives, else 5.
    FailureCodes{"invalid function", answered(1, 1), 53, 67, 67, 67, 75, 63, 53, kSearchOver, 53,
                 5},
    FailureCodes{"file not found", answered(2, 2), 53, 67, 67, 67, 75, 63, 53, kSearchOver, 53, 53},
    FailureCodes{"path not found", answered(3, 3), 76, 76, 67, 67, 75, 63, 53, kSearchOver, 53, 76},
    FailureCodes{"too many open files", answered(4, 4), 67, 67, 67, 67, 75, 63, 53, kSearchOver, 53,
                 5},
    FailureCodes{"access denied", answered(5, 5), 75, 75, 75, 67, 75, 63, 53, kSearchOver, 75, 58},
    FailureCodes{"sharing violation", answered(5, 32), 70, 70, 75, 67, 70, 63, 53, kSearchOver, 75,
                 58},
    FailureCodes{"lock violation", answered(5, 33), 70, 70, 75, 67, 70, 63, 53, kSearchOver, 75,
                 58},
    FailureCodes{"directory full", answered(5, 82), 75, 75, 67, 67, 75, 63, 53, kSearchOver, 75,
                 58},
    // A conflict that the service names itself is still a conflict, and
    // access that it refuses.
    FailureCodes{"sharing violation answered", answered(32, 32), 70, 70, 75, 67, 70, 63, 53,
                 kSearchOver, 75, 58},
    FailureCodes{"lock violation answered", answered(33, 33), 70, 70, 75, 67, 70, 63, 53,
                 kSearchOver, 75, 58},
    FailureCodes{"invalid handle", answered(6, 6), 53, 67, 67, 67, 75, 63, 53, kSearchOver, 53, 5},
    FailureCodes{"insufficient memory", answered(8, 8), 53, 67, 67, 67, 75, 63, 53, kSearchOver, 53,
                 5},
    FailureCodes{"invalid drive", answered(15, 15), 53, 67, 67, 67, 75, 63, 53, kSearchOver, 53, 5},
    FailureCodes{"not same device", answered(17, 17), 53, 67, 67, 67, 75, 63, 53, kSearchOver, 53,
                 74},
    FailureCodes{"no more files", answered(18, 18), 53, 67, 67, 67, 75, 63, 53, kSearchOver, 53, 5},
    FailureCodes{"file exists", answered(80, 80), 53, 67, 67, 67, 75, 63, 53, kSearchOver, 53, 58},
    onDevice("write-protected disk", device(19), 70),
    onDevice("unknown unit", device(20), 68),
    onDevice("drive not ready", device(21), 71),
    onDevice("character device not ready", device(21, true), 24),
    onDevice("unknown command", device(22), 57),
    onDevice("CRC error", device(23), 57),
    onDevice("bad request length", device(24), 57),
    onDevice("seek error", device(25), 57),
    onDevice("unknown medium", device(26), 72),
    onDevice("sector not found", device(27), 57),
    onDevice("disk out of paper", device(28), 57),
    onDevice("printer out of paper", device(28, true), 27),
    onDevice("write fault", device(29), 25),
    onDevice("read fault", device(30), 57),
    onDevice("general failure", device(31), 57),
    onDevice("sharing violation on a device", device(32), 70),
    onDevice("lock violation on a device", device(33), 70),
};

inline int codeFor(const FailureCodes& row, DosCall call) {
  switch (call) {
    case DosCall::OpenInput: return row.openInput;
    case DosCall::OpenOutput: return row.openOutput;
    case DosCall::Create: return row.create;
    case DosCall::CreateOnDos2: return row.createOnDos2;
    case DosCall::Transfer: return row.transfer;
    case DosCall::Seek: return row.seek;
    case DosCall::Search: return row.search;
    case DosCall::Remove: return row.remove;
    case DosCall::Rename: return row.rename;
  }
  return -1;
}

// The documented code of a refused call; none for a failure not listed here.
inline std::optional<int> failureCode(DosCall call, const DosFailure& failure) {
  for (const FailureCodes& row : kFailureCodes)
    if (row.failure == failure) return codeFor(row, call);
  return std::nullopt;
}

}  // namespace queldar::documented
