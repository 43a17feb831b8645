#include "platform/WindowsProgramArguments.h"

#include <windows.h>

#include <new>

#include "platform/ProgramArguments.h"
#include "platform/WindowsPaths.h"

// The C runtime's own split of the wide command line, the one it gives a
// wmain: the same words as the ANSI arguments of main, before any code page.
struct QueldarStartupInfo {
  int newMode;
};
extern "C" int __wgetmainargs(int* argc, wchar_t*** argv, wchar_t*** environment,
                              int expandWildcards, QueldarStartupInfo* startup);

namespace queldar::platform {

std::string oemArgumentOf(std::wstring_view wide) {
  std::string bytes;
  while (!wide.empty()) {
    // A character beyond the first plane is a surrogate pair: one character.
    const std::size_t units =
        wide.size() > 1 && IS_HIGH_SURROGATE(wide[0]) && IS_LOW_SURROGATE(wide[1]) ? 2 : 1;
    if (auto oem = oemOf(wide.substr(0, units)))
      bytes += *oem;
    else
      bytes += kNoOemForm;
    wide.remove_prefix(units);
  }
  return bytes;
}

// Names are read as bytes of the OEM code page, while the arguments of main
// come in the ANSI one, with best-fit substitutes for what it lacks.
std::optional<std::vector<std::string>> programArguments(int, char**) {
  int count = 0;
  wchar_t** words = nullptr;
  wchar_t** environment = nullptr;
  QueldarStartupInfo startup{0};
  if (__wgetmainargs(&count, &words, &environment, 0, &startup) < 0 || !words) return std::nullopt;
  try {
    std::vector<std::string> arguments;
    for (int i = 1; i < count; ++i) arguments.push_back(oemArgumentOf(words[i]));
    return arguments;
  } catch (const std::bad_alloc&) {
    return std::nullopt;
  }
}

}  // namespace queldar::platform
