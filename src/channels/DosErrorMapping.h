// The one place where the DOS services' refusals become the channel layer's
// failure codes, for every call the channels make.
#pragma once

#include "channels/ErrorCode.h"
#include "platform/DosServices.h"

namespace queldar::channels {

// The DOS calls whose refusals the channels tell apart: one DOS error means
// different things to different calls (a missing file is 53 to an open for
// reading, 67 to an output file that was just made).
enum class DosCall {
  OpenInput,     // open of an existing file for Input or SharedInput
  OpenOutput,    // open of an existing file for Output; a missing one is made first
  Create,        // create of a missing output file
  CreateOnDos2,  // the same before DOS 3.0, whose refusals carry no extended error
  Transfer,      // read, write and close
  Seek,          // the seeks that measure a file
  Search,        // the search that finds the file a replacement replaces
  Remove,        // the replacement's removal half: the file replaced
  Rename,        // the replacement's move half: the new file
};

// The failure code of a refused call. A device error that the service failed
// instead of prompting maps by its class, whatever the call.
ErrorCode errorCodeOf(DosCall call, const platform::DosFailure& failure);

// A refused replacement reads as the delete, the rename or the backup would
// have read, by the part that refused it.
ErrorCode errorCodeOf(const platform::ReplacementFailure& refusal);

// A find-next refused for any reason but a device error has found no further
// match: the search is over, which is no failure.
inline bool searchIsOver(const platform::DosFailure& failure) { return !failure.critical(); }

}  // namespace queldar::channels
