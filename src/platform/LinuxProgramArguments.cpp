#include <new>

#include "platform/ProgramArguments.h"

namespace queldar::platform {

// A Linux name is the bytes the file system holds, so the bytes the caller
// gave are the name, whatever the locale.
std::optional<std::vector<std::string>> programArguments(int argc, char** argv) {
  if (argc < 2) return std::vector<std::string>();
  try {
    return std::vector<std::string>(argv + 1, argv + argc);
  } catch (const std::bad_alloc&) {
    return std::nullopt;
  }
}

}  // namespace queldar::platform
