/*
 * Judges a file's or folder's status and answers the first rule it breaks as a HostRefusal, a DOS
 * failure paired with the reason. The rules build on one another: refusalToWrite begins with
 * refusalToHold, and refusalToChangeNamesIn with refusalOfSharedFolder. File rules see only the
 * status they are handed, so the file services ask again through the descriptor once a file is
 * open. The last two folder rules also call the host themselves.
 */
#include "platform/LinuxFileRules.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "platform/LinuxErrors.h"
#include "platform/LinuxHostCalls.h"

namespace queldar::platform {

namespace {

HostRefusal refusedBy(RefusalReason reason) {
  return HostRefusal{DosFailure{AccessDenied, AccessDenied}, reason};
}

// Device is the answer for whatever is left, so regular files and links must be ruled out first,
// as refusalUnlessRegular does.
refusal::FileKind kindOf(mode_t mode) {
  if (S_ISDIR(mode)) return refusal::FileKind::Folder;
  if (S_ISFIFO(mode)) return refusal::FileKind::Fifo;
  if (S_ISSOCK(mode)) return refusal::FileKind::Socket;
  return refusal::FileKind::Device;
}

std::optional<HostRefusal> refusalUnlessRegular(const struct stat& status) {
  if (S_ISREG(status.st_mode)) return std::nullopt;
  if (S_ISLNK(status.st_mode)) return refusedBy(refusal::Link{});
  return refusedBy(refusal::NotAFile{kindOf(status.st_mode)});
}

}  // namespace

std::optional<HostRefusal> refusalToRead(const struct stat& status, std::optional<uid_t> linkOwner,
                                         const HostFolder& folder) {
  if (auto refused = unsafeTransition(linkOwner, status, nullptr)) return refusedBy(*refused);
  if (auto refused = refusalUnlessRegular(status)) return refused;
  // A link count of 2 passes only in a folder that a trusted user owns and others may not change;
  // a folder whose status is unknown counts as shared.
  if (status.st_nlink > 1) {
    const struct stat* held = folder.status();
    if (!held || othersMayChange(*held) || !trustedUser(held->st_uid))
      return refusedBy(refusal::SharedHardLink{static_cast<std::uint32_t>(status.st_nlink)});
  }
  return std::nullopt;
}

std::optional<HostRefusal> refusalToConfigure(const struct stat& status, const HostFolder& folder) {
  using Who = refusal::UntrustedConfiguration::Who;
  // The mask keeps the permission, set-id and sticky bits and drops the file type: 0100664 is told
  // as 0664.
  auto untrusted = [](Who who, const struct stat& of) {
    return refusedBy(refusal::UntrustedConfiguration{who, of.st_uid, of.st_mode & 07777});
  };
  if (!trustedUser(status.st_uid)) return untrusted(Who::FileOwner, status);
  // Group or other write: 0664 & 022 leaves 020 and is refused, 0644 leaves 0.
  if ((status.st_mode & 022) != 0) return untrusted(Who::FileWriters, status);
  const struct stat* held = folder.status();
  if (!held) return refusedBy(refusal::UntrustedConfiguration{Who::FolderOwner, 0, 0});
  // In a sticky folder others may add names, but not take the file's.
  if (othersMayChange(*held) && (held->st_mode & S_ISVTX) == 0)
    return untrusted(Who::FolderWriters, *held);
  if (!othersMayChange(*held) && !trustedUser(held->st_uid))
    return untrusted(Who::FolderOwner, *held);
  return std::nullopt;
}

std::optional<HostRefusal> refusalToHold(const struct stat& status) {
  if (auto refused = refusalUnlessRegular(status)) return refused;
  // Not just more than one: a count of 0 is a file whose last name went while it was open.
  if (status.st_nlink != 1)
    return refusedBy(refusal::SeveralNames{static_cast<std::uint32_t>(status.st_nlink)});
  // Root gets no exception: run as user 0, a file of user 1000 is refused.
  if (status.st_uid != runUser()) return refusedBy(refusal::OtherOwner{status.st_uid, runUser()});
  return std::nullopt;
}

std::optional<HostRefusal> refusalToWrite(const struct stat& status) {
  if (auto refused = refusalToHold(status)) return refused;
  if (!ownerMayWrite(status)) return refusedBy(refusal::ReadOnly{});
  return std::nullopt;
}

std::optional<HostRefusal> refusalToReplace(const struct stat& status) {
  // Links and devices pass here, so refuseRemoval follows a link first and refuseBackup tests for
  // both itself.
  if (S_ISDIR(status.st_mode)) return refusedBy(refusal::NotAFile{refusal::FileKind::Folder});
  if (!ownerMayWrite(status)) return refusedBy(refusal::ReadOnly{});
  return std::nullopt;
}

std::optional<HostRefusal> refusalOfSharedFolder(const HostFolder& folder) {
  const struct stat* held = folder.status();
  if (!held || !othersMayChange(*held) || (held->st_mode & S_ISVTX) != 0) return std::nullopt;
  return refusedBy(refusal::SharedFolder{held->st_uid, held->st_mode & 07777});
}

std::optional<HostRefusal> refusalToChangeNamesIn(const HostFolder& folder) {
  if (auto refused = refusalOfSharedFolder(folder)) return refused;
  // AT_EACCESS has the kernel judge by the effective ids, not the real ones.
  if (hostCalls().faccessat(folder.fd(), ".", W_OK | X_OK, AT_EACCESS) == 0) return std::nullopt;
  // Saved at once, since later calls may overwrite errno.
  const int hostError = errno;
  const DosFailure failure = LinuxPaths::failureIn(hostError, folder);
  // Other errors say nothing about permission, so they carry no reason.
  if (hostError != EACCES && hostError != EPERM && hostError != EROFS)
    return HostRefusal{failure, std::nullopt};
  const std::optional<uid_t> owner = folder.owner();
  return HostRefusal{failure,
                     refusal::FolderNotWritable{
                         runUser(), owner ? std::optional<std::uint32_t>(*owner) : std::nullopt,
                         hostError == EROFS}};
}

std::optional<HostRefusal> refusalOfStickyFolder(const HostFolder& folder,
                                                 const struct stat& entry) {
  const uid_t user = runUser();
  // Root and the entry's owner pass whatever the folder's mode, so its status is not read for
  // them.
  if (user == 0 || entry.st_uid == user) return std::nullopt;
  struct stat held;
  if (hostCalls().fstat(folder.fd(), &held) != 0)
    return HostRefusal{LinuxPaths::failureIn(errno, folder), std::nullopt};
  if ((held.st_mode & S_ISVTX) == 0 || held.st_uid == user) return std::nullopt;
  return refusedBy(refusal::StickyFolder{entry.st_uid, user});
}

}  // namespace queldar::platform
