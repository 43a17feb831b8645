/*
 * Turns a failure code into its fixed message through a single switch. The views returned point at
 * string literals, so they stay valid for the whole run and callers need not copy them.
 */
#include "channels/ErrorCode.h"

namespace queldar::channels {

std::string_view errorText(ErrorCode code) {
  // Having no default label lets a compiler that checks switches over enumerations point out a
  // code added without a text.
  switch (code) {
    case ErrorCode::IllegalFunctionCall: return "Illegal function call";
    case ErrorCode::OutOfMemory: return "Out of memory";
    case ErrorCode::OutOfStringSpace: return "Out of string space";
    case ErrorCode::DeviceTimeout: return "Device timeout";
    case ErrorCode::DeviceFault: return "Device fault";
    case ErrorCode::OutOfPaper: return "Out of paper";
    case ErrorCode::BadFileNameOrNumber: return "Bad file name or number";
    case ErrorCode::FileNotFound: return "File not found";
    case ErrorCode::BadFileMode: return "Bad file mode";
    case ErrorCode::FileAlreadyOpen: return "File already open";
    case ErrorCode::DeviceIoError: return "Device I/O error";
    case ErrorCode::FileAlreadyExists: return "File already exists";
    case ErrorCode::DiskFull: return "Disk full";
    case ErrorCode::InputPastEndOfFile: return "Input past end of file";
    case ErrorCode::BadRecordNumber: return "Bad record number";
    case ErrorCode::BadFileName: return "Bad file name";
    case ErrorCode::TooManyFiles: return "Too many files";
    case ErrorCode::DeviceUnavailable: return "Device unavailable";
    case ErrorCode::PermissionDenied: return "Permission denied";
    case ErrorCode::DiskNotReady: return "Disk not ready";
    case ErrorCode::DiskMediaError: return "Disk-media error";
    case ErrorCode::FeatureUnavailable: return "Feature unavailable";
    case ErrorCode::RenameAcrossDisks: return "Rename across disks";
    case ErrorCode::PathFileAccessError: return "Path/File access error";
    case ErrorCode::PathNotFound: return "Path not found";
  }
  // Reached by a value that matches no enumerator: the enumeration has a fixed underlying type, so
  // a cast such as ErrorCode(6) is legal and ends here.
  return "Unprintable error";
}

}  // namespace queldar::channels
