#include "channels/DosErrorMapping.h"

namespace queldar::channels {

using platform::DosFailure;

namespace {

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

// A conflict with another program is told by the extended error: the service
// itself answers it as access denied, or names the violation outright.
bool isSharingConflict(const DosFailure& failure) {
  return failure.extended == platform::SharingViolation ||
         failure.extended == platform::LockViolation;
}

// Access refused for any reason: a read-only file, a directory, a conflict.
bool isAccessDenied(const DosFailure& failure) {
  return failure.code == platform::AccessDenied || isSharingConflict(failure);
}

ErrorCode accessErrorCode(const DosFailure& failure) {
  return isSharingConflict(failure) ? ErrorCode::PermissionDenied : ErrorCode::PathFileAccessError;
}

}  // namespace

ErrorCode errorCodeOf(DosCall call, const DosFailure& failure) {
  if (failure.critical()) return criticalErrorCode(failure);
  switch (call) {
    case DosCall::OpenInput:
    case DosCall::OpenOutput:
      if (failure.code == platform::PathNotFound) return ErrorCode::PathNotFound;
      if (failure.code == platform::TooManyOpenFiles) return ErrorCode::TooManyFiles;
      if (isAccessDenied(failure)) return accessErrorCode(failure);
      // A file made for output and gone again, or out of directory space.
      return call == DosCall::OpenInput ? ErrorCode::FileNotFound : ErrorCode::TooManyFiles;
    case DosCall::Create:
      // Only a full directory is told apart from a plain refusal.
      return isAccessDenied(failure) && failure.extended != platform::CannotMakeEntry
                 ? ErrorCode::PathFileAccessError
                 : ErrorCode::TooManyFiles;
    case DosCall::CreateOnDos2: return ErrorCode::TooManyFiles;
    case DosCall::Transfer: return accessErrorCode(failure);
    case DosCall::Seek: return ErrorCode::BadRecordNumber;
    case DosCall::Search: return ErrorCode::FileNotFound;
    case DosCall::Remove:
      return isAccessDenied(failure) ? ErrorCode::PathFileAccessError : ErrorCode::FileNotFound;
    case DosCall::Rename:
      switch (failure.code) {
        case platform::FileNotFound: return ErrorCode::FileNotFound;
        case platform::PathNotFound: return ErrorCode::PathNotFound;
        case platform::FileExists: return ErrorCode::FileAlreadyExists;
        case platform::NotSameDevice: return ErrorCode::RenameAcrossDisks;
        default:
          // Among others, the new name exists already.
          return isAccessDenied(failure) ? ErrorCode::FileAlreadyExists
                                         : ErrorCode::IllegalFunctionCall;
      }
  }
  return ErrorCode::IllegalFunctionCall;
}

ErrorCode errorCodeOf(const platform::ReplacementFailure& refusal) {
  const DosFailure& failure = refusal.failure;
  switch (refusal.half) {
    case platform::ReplacementHalf::Removal: return errorCodeOf(DosCall::Remove, failure);
    case platform::ReplacementHalf::Move: return errorCodeOf(DosCall::Rename, failure);
    case platform::ReplacementHalf::Backup: break;
  }
  // The backup's name is one more entry of the folder: a full disk is told
  // as one, and a file system that cannot keep the old file under a second
  // name lacks the feature.
  if (failure.critical()) return criticalErrorCode(failure);
  if (failure.extended == platform::CannotMakeEntry) return ErrorCode::DiskFull;
  if (failure.code == platform::InvalidFunction) return ErrorCode::FeatureUnavailable;
  if (failure.code == platform::FileNotFound) return ErrorCode::FileNotFound;
  if (failure.code == platform::PathNotFound) return ErrorCode::PathNotFound;
  return accessErrorCode(failure);
}

}  // namespace queldar::channels
