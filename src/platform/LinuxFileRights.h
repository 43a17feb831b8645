// What a replaced file hands on to the file that takes its place on a Linux
// host: owner, group, permission bits, access control list and extended
// attributes (security labels among them), read and set through descriptors.
#pragma once

#include <sys/stat.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/DosServices.h"

namespace queldar::platform {

struct FileRights {
  struct stat status;  // owner, group and mode
  // Name and value of every extended attribute the file has, its access
  // control list (system.posix_acl_access) among them; none read when the
  // file could not be opened.
  std::vector<std::pair<std::string, std::string>> attributes;
  bool attributesRead = false;
};

// The rights of the file open on `fd`.
FileRights rightsOf(int fd, const struct stat& status);

// Gives the file open on `fd`, whose status is `own`, the rights: owner and
// group first, since a change of owner clears the set-id bits, then the mode,
// then the attributes, of which it keeps none the replaced file did not have.
// Where the owner cannot be kept the group may still be, and where set-id
// bits may not be set the other bits still are; an attribute that the file
// system or the run's user may not set is left out. Any other refusal is
// answered.
std::optional<DosFailure> handOnRights(int fd, const FileRights& rights, const struct stat& own);

// A new file that did not take the place of the old one after all is its
// run's alone again: owner, group and mode as it was made.
void takeBackRights(int fd, const struct stat& own);

}  // namespace queldar::platform
