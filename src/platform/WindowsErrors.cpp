/*
 * Turns Windows error codes into DOS failures through one constant table, which is also handed out
 * whole as a read-only view. The general translation is a plain lookup; the one for reads and
 * writes starts from that same answer and then adjusts its extended code for two device errors.
 * The disk-full test bypasses the table and needs the raw Windows code, because translation merges
 * a full disk with other reasons an entry cannot be made. Nothing here changes after compilation,
 * so the functions can be called in any order.
 */
#include "platform/WindowsErrors.h"

#include <windows.h>

#include <array>

#include "platform/HostErrorTable.h"

namespace queldar::platform {

namespace {

// A disk quota exceeded; mingw-w64's winerror.h does not name it.
constexpr DWORD kDiskQuotaExceeded = 1295;

using namespace hostErrors;

// Several Windows codes share one DOS code, so a translated failure cannot be turned back into its
// source: ERROR_INVALID_NAME and ERROR_BAD_NETPATH both end as PathNotFound. Each Windows code has
// one row, and the array takes its length from the rows, so adding one needs no count changed.
constexpr std::array kMappings = {
    WindowsErrorMapping{ERROR_INVALID_FUNCTION, plain(InvalidFunction)},
    WindowsErrorMapping{ERROR_FILE_NOT_FOUND, plain(FileNotFound)},
    WindowsErrorMapping{ERROR_PATH_NOT_FOUND, plain(PathNotFound)},
    WindowsErrorMapping{ERROR_INVALID_NAME, plain(PathNotFound)},
    WindowsErrorMapping{ERROR_BAD_PATHNAME, plain(PathNotFound)},
    WindowsErrorMapping{ERROR_FILENAME_EXCED_RANGE, plain(PathNotFound)},
    WindowsErrorMapping{ERROR_DIRECTORY, plain(PathNotFound)},
    WindowsErrorMapping{ERROR_BAD_NETPATH, plain(PathNotFound)},
    WindowsErrorMapping{ERROR_BAD_NET_NAME, plain(PathNotFound)},
    WindowsErrorMapping{ERROR_TOO_MANY_OPEN_FILES, plain(TooManyOpenFiles)},
    WindowsErrorMapping{ERROR_ACCESS_DENIED, plain(AccessDenied)},
    WindowsErrorMapping{ERROR_CURRENT_DIRECTORY, plain(AccessDenied)},
    WindowsErrorMapping{ERROR_DIR_NOT_EMPTY, plain(AccessDenied)},
    WindowsErrorMapping{ERROR_INVALID_HANDLE, plain(InvalidHandle)},
    WindowsErrorMapping{ERROR_NOT_ENOUGH_MEMORY, plain(InsufficientMemory)},
    WindowsErrorMapping{ERROR_OUTOFMEMORY, plain(InsufficientMemory)},
    WindowsErrorMapping{ERROR_INVALID_DRIVE, plain(InvalidDrive)},
    WindowsErrorMapping{ERROR_NOT_SAME_DEVICE, plain(NotSameDevice)},
    WindowsErrorMapping{ERROR_NO_MORE_FILES, plain(NoMoreFiles)},
    WindowsErrorMapping{ERROR_INVALID_PARAMETER, plain(InvalidFunction)},
    WindowsErrorMapping{ERROR_NEGATIVE_SEEK, plain(InvalidFunction)},
    WindowsErrorMapping{ERROR_FILE_EXISTS, plain(FileExists)},
    WindowsErrorMapping{ERROR_ALREADY_EXISTS, plain(FileExists)},
    WindowsErrorMapping{ERROR_SHARING_VIOLATION, refused(SharingViolation)},
    WindowsErrorMapping{ERROR_LOCK_VIOLATION, refused(LockViolation)},
    // A full disk or quota where a directory entry is to be made.
    WindowsErrorMapping{ERROR_CANNOT_MAKE, refused(CannotMakeEntry)},
    WindowsErrorMapping{ERROR_HANDLE_DISK_FULL, refused(CannotMakeEntry)},
    WindowsErrorMapping{ERROR_DISK_FULL, refused(CannotMakeEntry)},
    WindowsErrorMapping{kDiskQuotaExceeded, refused(CannotMakeEntry)},
    // The device errors keep their DOS class.
    WindowsErrorMapping{ERROR_WRITE_PROTECT, device(WriteProtected)},
    WindowsErrorMapping{ERROR_BAD_UNIT, device(UnknownUnit)},
    WindowsErrorMapping{ERROR_NOT_READY, device(DriveNotReady)},
    WindowsErrorMapping{ERROR_BAD_COMMAND, device(UnknownCommand)},
    WindowsErrorMapping{ERROR_CRC, device(CrcError)},
    WindowsErrorMapping{ERROR_BAD_LENGTH, device(BadRequestLength)},
    WindowsErrorMapping{ERROR_SEEK, device(SeekError)},
    WindowsErrorMapping{ERROR_NOT_DOS_DISK, device(UnknownMedium)},
    WindowsErrorMapping{ERROR_SECTOR_NOT_FOUND, device(SectorNotFound)},
    WindowsErrorMapping{ERROR_OUT_OF_PAPER, device(OutOfPaper)},
    WindowsErrorMapping{ERROR_WRITE_FAULT, device(WriteFault)},
    WindowsErrorMapping{ERROR_READ_FAULT, device(ReadFault)},
    WindowsErrorMapping{ERROR_GEN_FAILURE, device(GeneralFailure)},
    WindowsErrorMapping{ERROR_IO_DEVICE, device(GeneralFailure)},
    WindowsErrorMapping{ERROR_NO_MEDIA_IN_DRIVE, device(DriveNotReady)},
    WindowsErrorMapping{ERROR_UNRECOGNIZED_MEDIA, device(UnknownMedium)},
};

}  // namespace

// The view points at static storage, so it stays valid for the whole run.
std::span<const WindowsErrorMapping> windowsErrorMappings() { return kMappings; }

DosFailure dosFailureOfWindowsError(std::uint32_t hostError) {
  return failureInTable(kMappings, hostError);
}

// ERROR_GEN_FAILURE is GeneralFailure in the table, but here it becomes WriteFault when writing
// and ReadFault when reading. Only the extended code is replaced; the rest of the failure stays as
// the table gave it. ERROR_CRC remains CrcError in both directions.
DosFailure ioFailureOfWindowsError(std::uint32_t hostError, bool writing) {
  DosFailure failure = dosFailureOfWindowsError(hostError);
  if (hostError == ERROR_GEN_FAILURE || hostError == ERROR_IO_DEVICE)
    failure.extended = writing ? WriteFault : ReadFault;
  return failure;
}

// An exceeded quota counts as a full disk. ERROR_CANNOT_MAKE does not, although the table gives it
// the same CannotMakeEntry.
bool isDiskFull(std::uint32_t hostError) {
  return hostError == ERROR_DISK_FULL || hostError == ERROR_HANDLE_DISK_FULL ||
         hostError == kDiskQuotaExceeded;
}

}  // namespace queldar::platform
