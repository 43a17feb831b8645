// How a full DOS path finds its folder among a host's folders, the same on
// every host: only the host's string type and its lookup, join and
// directory test differ.
#pragma once

#include <algorithm>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/DosServices.h"
#include "platform/HostNames.h"

namespace queldar::platform {

// The names between separators, without empty ones.
inline std::vector<std::string> splitNames(std::string_view text, std::string_view separators) {
  std::vector<std::string> parts;
  auto isSeparator = [separators](char c) {
    return std::ranges::find(separators, c) != separators.end();
  };
  for (auto at = text.begin(); at != text.end();) {
    const auto end = std::find_if(at, text.end(), isSeparator);
    if (end != at) parts.emplace_back(at, end);
    at = end == text.end() ? end : end + 1;
  }
  return parts;
}

// The folders of a current directory, by host name and, as far as they have
// one, by DOS name.
template <class HostString>
struct HostFolders {
  std::vector<HostString> hostNames;
  std::vector<std::string> dosNames;  // may be shorter than hostNames
};

// The current directory in DOS form ("" for the root); path not found when
// one of its names has no DOS form.
template <class HostString>
DosResult<std::string> dosFormOfFolders(const std::optional<HostFolders<HostString>>& folders) {
  if (!folders || folders->dosNames.size() != folders->hostNames.size())
    return dosFailure(PathNotFound);
  std::string result;
  for (const std::string& name : folders->dosNames) {
    if (!result.empty()) result += '\\';
    result += name;
  }
  return result;
}

// Walks the names of a DOS path without its drive ("\BBS\FILES.DIR") down
// from the drive's root: every name but the last must reach a folder, and the
// last is looked up in the folder they end in. Names that the current
// directory's DOS form starts with are taken over from its host names
// instead of being looked up, so that a relative name, made absolute through
// that form, lands in the current directory even where another entry of a
// folder on the way would win the lookup. `enterFolder` answers why a folder
// cannot be entered (it is none, or may not be), or nothing when it can; each
// folder is entered before any name is looked up in it.
template <class Path, class CurrentFolders, class LookUp, class Join, class EnterFolder>
DosResult<Path> walkDosPath(decltype(Path::directory) root, std::string_view dosNames,
                            CurrentFolders currentFolders, LookUp lookUp, Join join,
                            EnterFolder enterFolder) {
  Path path;
  path.directory = std::move(root);
  std::vector<std::string> names = splitNames(dosNames, "\\/");
  if (names.empty()) return path;
  path.dosName = std::move(names.back());
  names.pop_back();

  std::size_t shared = 0;
  if (auto folders = currentFolders()) {
    while (shared < names.size() && shared < folders->dosNames.size() &&
           sameDosName(names[shared], folders->dosNames[shared]))
      ++shared;
    for (std::size_t i = 0; i < shared; ++i)
      path.directory = join(path.directory, folders->hostNames[i]);
  }
  // The root or the current folder.
  if (auto refused = enterFolder(path)) return std::unexpected(*refused);
  for (std::size_t i = shared; i < names.size(); ++i) {
    auto found = lookUp(path.directory, names[i]);
    if (!found) return dosFailure(PathNotFound);
    path.directory = join(path.directory, *found);
    if (auto refused = enterFolder(path)) return std::unexpected(*refused);
  }
  path.hostName = lookUp(path.directory, path.dosName);
  return path;
}

}  // namespace queldar::platform
