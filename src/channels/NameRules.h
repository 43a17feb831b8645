// How a name given to the channel layer becomes a full DOS path, and which
// names stand for devices.
#pragma once

#include <string>
#include <string_view>

#include "channels/ErrorCode.h"
#include "platform/DosServices.h"

namespace queldar::channels {

struct FullPath {
  std::string path;      // "C:\BBS\FILES.DIR"
  bool pattern = false;  // the last name holds "*" or "?"
  friend bool operator==(const FullPath&, const FullPath&) = default;
};

inline constexpr std::size_t kMaxPathLength = 129;

// A name of at least five characters whose fifth is ":" and whose first four
// are, in any case, one of the reserved device names.
bool isDeviceName(std::string_view name);
// A device name that names the console ("CONS:" in any case).
bool isConsoleName(std::string_view name);

Result<FullPath> fullPathOf(platform::DosFileServices& dos, std::string_view name);
// The full path of the one file a name stands for: no pattern.
Result<std::string> singleFilePath(platform::DosFileServices& dos, std::string_view name);

}  // namespace queldar::channels
