// Access control lists as Linux keeps them in the extended attribute
// system.posix_acl_access, so that tests can give a file one without the
// acl tools.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace queldar::acl {

inline constexpr const char* kAccessAttribute = "system.posix_acl_access";
inline constexpr const char* kDefaultAttribute = "system.posix_acl_default";

// The list for a file of this mode that also lets each named user in with
// the permissions given (4 read, 2 write, 1 execute).
inline std::string accessList(mode_t mode, const std::vector<std::pair<uid_t, int>>& users) {
  std::string list;
  auto put = [&](std::uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) list += static_cast<char>((value >> (8 * i)) & 0xff);
  };
  auto entry = [&](std::uint16_t tag, int permissions, std::uint32_t id) {
    put(tag, 2);
    put(static_cast<std::uint32_t>(permissions), 2);
    put(id, 4);
  };
  constexpr std::uint32_t kNoId = 0xffffffff;
  put(2, 4);                            // version
  entry(0x01, (mode >> 6) & 7, kNoId);  // owner
  for (const auto& [user, permissions] : users) entry(0x02, permissions, user);
  entry(0x04, (mode >> 3) & 7, kNoId);                      // owning group
  if (!users.empty()) entry(0x10, (mode >> 3) & 7, kNoId);  // mask
  entry(0x20, mode & 7, kNoId);                             // others
  return list;
}

}  // namespace queldar::acl
