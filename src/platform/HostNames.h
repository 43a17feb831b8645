// How host file names look to DOS: the 8.3 form that a host name folds to,
// which of several host names a DOS name picks, and DOS search patterns.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace queldar::platform {

// The DOS form of one host name under the channel layer's name rules: letters
// upper-cased, a ninth character before any dot starts the extension, and
// extension characters after the third dropped. None for a name the rules
// refuse (a leading dot, a second dot, a byte DOS names cannot hold) and for
// a name with "*" or "?", which would read as a pattern.
std::optional<std::string> dosFormOf(std::string_view hostName);

// Whether two DOS names name the same file: "FOO." and "FOO" do.
bool sameDosName(std::string_view a, std::string_view b);

// The host name under which a file the program makes gets its DOS name.
std::string hostNameForNew(std::string_view dosName);

// A host name with what DOS makes of it, folded once when its folder is
// listed rather than at every lookup in it.
struct FoldedName {
  std::string hostName;
  std::optional<std::string> dosForm;  // as dosFormOf gives it
  bool own = false;                    // the name is its DOS form in some case
};

FoldedName foldHostName(std::string hostName);

// Among host names of one directory, the one a DOS name reaches: a name that
// is the DOS name itself in any case comes before a longer name that folds
// to it; within each kind, byte order decides. None when no name matches.
std::optional<std::string> chooseHostName(std::span<const FoldedName> names,
                                          std::string_view dosName);
std::optional<std::string> chooseHostName(const std::vector<std::string>& hostNames,
                                          std::string_view dosName);

// Whether a DOS name matches a search pattern with "*" and "?", compared as
// DOS compares them: name and extension apart, each padded with blanks.
bool matchesDosPattern(std::string_view pattern, std::string_view dosName);

}  // namespace queldar::platform
