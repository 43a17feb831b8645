// The words after the program's name on its command line, in the bytes that
// DOS names are made of, as each host hands them over.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace queldar::platform {

// The arguments after the program's name: on Linux the bytes of argv as they
// are, on Windows the system's wide command line in the OEM code page. None
// when memory runs out.
std::optional<std::vector<std::string>> programArguments(int argc, char** argv);

}  // namespace queldar::platform
