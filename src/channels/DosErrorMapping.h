// The one place where the DOS services' errors become the channel layer's
// failure codes.
#pragma once

#include "channels/ErrorCode.h"
#include "platform/DosServices.h"

namespace queldar::channels {

// A device error that the service failed instead of prompting, by its class.
ErrorCode criticalErrorCode(const platform::DosFailure& failure);

// A refused read, write or close, or an open refused with access denied:
// a sharing or lock conflict is 70, anything else 75. Device errors map by
// their class.
ErrorCode accessErrorCode(const platform::DosFailure& failure);

inline bool isSharingConflict(const platform::DosFailure& failure) {
  return failure.extended == platform::SharingViolation ||
         failure.extended == platform::LockViolation;
}

}  // namespace queldar::channels
