// The failure codes that channel and text operations yield, with their texts.
#pragma once

#include <cstdint>
#include <expected>
#include <new>
#include <string_view>

namespace queldar::channels {

enum class ErrorCode : std::int16_t {
  IllegalFunctionCall = 5,
  OutOfMemory = 7,
  OutOfStringSpace = 14,
  DeviceTimeout = 24,
  DeviceFault = 25,
  OutOfPaper = 27,
  BadFileNameOrNumber = 52,
  FileNotFound = 53,
  BadFileMode = 54,
  FileAlreadyOpen = 55,
  DeviceIoError = 57,
  FileAlreadyExists = 58,
  DiskFull = 61,
  InputPastEndOfFile = 62,
  BadRecordNumber = 63,
  BadFileName = 64,
  TooManyFiles = 67,
  DeviceUnavailable = 68,
  PermissionDenied = 70,
  DiskNotReady = 71,
  DiskMediaError = 72,
  FeatureUnavailable = 73,
  RenameAcrossDisks = 74,
  PathFileAccessError = 75,
  PathNotFound = 76,
};

// The text that goes with a code, or "Unprintable error" for a code that has
// none.
std::string_view errorText(ErrorCode code);

template <class T>
using Result = std::expected<T, ErrorCode>;
using Status = Result<void>;

inline std::unexpected<ErrorCode> failWith(ErrorCode code) { return std::unexpected(code); }

// Runs an operation that answers a Result: memory it cannot get is its
// failure too, Out of memory, and never leaves it as an exception.
template <class Operation>
auto memoryFailureAsCode(Operation&& operation) noexcept -> decltype(operation()) {
  try {
    return operation();
  } catch (const std::bad_alloc&) {
    return failWith(ErrorCode::OutOfMemory);
  }
}

}  // namespace queldar::channels
