#include "channels/DosErrorMapping.h"

namespace queldar::channels {

using platform::DosFailure;

ErrorCode criticalErrorCode(const DosFailure& failure) {
  switch (failure.extended) {
    case platform::WriteProtected:
    case platform::SharingViolation:
    case platform::LockViolation: return ErrorCode::PermissionDenied;
    case platform::UnknownUnit: return ErrorCode::DeviceUnavailable;
    case platform::WriteFault: return ErrorCode::DeviceFault;
    case platform::DriveNotReady:
      return failure.characterDevice ? ErrorCode::DeviceTimeout : ErrorCode::DiskNotReady;
    case platform::UnknownMedium: return ErrorCode::DiskMediaError;
    case platform::OutOfPaper:
      return failure.characterDevice ? ErrorCode::OutOfPaper : ErrorCode::DeviceIoError;
    default: return ErrorCode::DeviceIoError;
  }
}

ErrorCode accessErrorCode(const DosFailure& failure) {
  if (failure.critical()) return criticalErrorCode(failure);
  return isSharingConflict(failure) ? ErrorCode::PermissionDenied : ErrorCode::PathFileAccessError;
}

}  // namespace queldar::channels
