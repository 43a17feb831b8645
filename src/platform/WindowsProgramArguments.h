// How the Windows host turns the wide command line into DOS bytes.
#pragma once

#include <string>
#include <string_view>

namespace queldar::platform {

// What a character that the OEM code page cannot write becomes: a wildcard,
// which no file can be opened by, so such a name is refused as it stands
// instead of reaching a file of a similar name.
inline constexpr char kNoOemForm = '?';

// One argument in the OEM code page, character by character, without the
// system's best-fit substitutes: a character without an OEM form becomes
// kNoOemForm.
std::string oemArgumentOf(std::wstring_view wide);

}  // namespace queldar::platform
