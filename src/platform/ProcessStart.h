// What the process sets up on this host before the run begins.
#pragma once

namespace queldar::platform {

// Opens /dev/null on each of descriptors 0, 1 and 2 that is closed (reading
// for 0, writing for 1 and 2), so that no file the run opens later becomes
// its standard input or output. False when one of them cannot be opened.
bool openClosedStandardDescriptors();

// Sets memory aside for the first allocation that fails: it is given back
// then, so that the failure can still be told. False when none can be had.
bool reserveMemoryForFailure();

}  // namespace queldar::platform
