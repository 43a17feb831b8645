#include "platform/LinuxFileRights.h"

#include <algorithm>
#include <cerrno>
#include <string_view>

#include "platform/LinuxErrors.h"
#include "platform/LinuxHostCalls.h"

namespace queldar::platform {

namespace {

// File capabilities: a directory file has no use for them, and a file that
// gets them runs with powers its writer may not have had.
constexpr std::string_view kCapabilities = "security.capability";

// The names of the file's extended attributes, or none when it has none or
// the file system keeps none. The list may grow between asking its size and
// reading it, so it is asked again then.
std::vector<std::string> attributeNames(int fd) {
  std::string list;
  for (int tries = 0; tries < 4; ++tries) {
    const ssize_t size = hostCalls().flistxattr(fd, nullptr, 0);
    if (size <= 0) return {};
    list.resize(static_cast<std::size_t>(size));
    const ssize_t got = hostCalls().flistxattr(fd, list.data(), list.size());
    if (got >= 0) {
      list.resize(static_cast<std::size_t>(got));
      break;
    }
    if (errno != ERANGE) return {};
    list.clear();
  }
  std::vector<std::string> names;
  for (std::size_t at = 0; at < list.size();) {
    const std::size_t end = list.find('\0', at);
    const std::size_t stop = end == std::string::npos ? list.size() : end;
    if (stop > at) names.emplace_back(list, at, stop - at);
    at = stop + 1;
  }
  return names;
}

std::optional<std::string> attributeValue(int fd, const std::string& name) {
  for (int tries = 0; tries < 4; ++tries) {
    const ssize_t size = hostCalls().fgetxattr(fd, name.c_str(), nullptr, 0);
    if (size < 0) return std::nullopt;
    std::string value(static_cast<std::size_t>(size), '\0');
    const ssize_t got = hostCalls().fgetxattr(fd, name.c_str(), value.data(), value.size());
    if (got >= 0) {
      value.resize(static_cast<std::size_t>(got));
      return value;
    }
    if (errno != ERANGE) return std::nullopt;
  }
  return std::nullopt;
}

}  // namespace

FileRights rightsOf(int fd, const struct stat& status) {
  FileRights rights{status, {}, fd >= 0};
  if (fd < 0) return rights;
  for (const std::string& name : attributeNames(fd)) {
    if (auto value = attributeValue(fd, name)) rights.attributes.emplace_back(name, *value);
  }
  return rights;
}

std::optional<DosFailure> handOnRights(int fd, const FileRights& rights, const struct stat& own) {
  const struct stat& from = rights.status;
  bool keptOwner = own.st_uid == from.st_uid, keptGroup = own.st_gid == from.st_gid;
  if (!keptOwner || !keptGroup) {
    if (hostCalls().fchown(fd, from.st_uid, from.st_gid) == 0) {
      keptOwner = keptGroup = true;
    } else {
      keptGroup = hostCalls().fchown(fd, static_cast<uid_t>(-1), from.st_gid) == 0;
    }
  }
  // Set-id bits make the file run as its owner or group: they are handed on
  // only with both, as cp -p does. They may also be refused where the rest
  // is not (a service run with RestrictSUIDSGID=): the file then goes on
  // without them.
  mode_t mode = from.st_mode & 07777;
  if (!keptOwner || !keptGroup) mode &= ~(S_ISUID | S_ISGID);
  if (hostCalls().fchmod(fd, mode) != 0 &&
      (errno != EPERM || (mode & (S_ISUID | S_ISGID)) == 0 ||
       hostCalls().fchmod(fd, mode & ~(S_ISUID | S_ISGID)) != 0))
    return dosFailureOfErrno(errno);
  if (!rights.attributesRead) return std::nullopt;
  // What the new file got when it was made (an access control list from its
  // folder's default, say) and the old one did not have goes first.
  for (const std::string& name : attributeNames(fd)) {
    const bool kept = std::ranges::any_of(
        rights.attributes, [&](const auto& attribute) { return attribute.first == name; });
    if (!kept) (void)hostCalls().fremovexattr(fd, name.c_str());
  }
  for (const auto& [name, value] : rights.attributes) {
    if (name == kCapabilities) continue;
    if (hostCalls().fsetxattr(fd, name.c_str(), value.data(), value.size(), 0) != 0 &&
        !attributeRefused(errno))
      return ioFailureOfErrno(errno, true);
  }
  return std::nullopt;
}

void takeBackRights(int fd, const struct stat& own) {
  (void)hostCalls().fchown(fd, own.st_uid, own.st_gid);
  (void)hostCalls().fchmod(fd, own.st_mode & 07777);
}

}  // namespace queldar::platform
