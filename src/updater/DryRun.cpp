#include "updater/DryRun.h"

#include <limits>

#include "channels/NameRules.h"
#include "updater/Backup.h"
#include "updater/ExitNotice.h"

namespace queldar::updater {

using platform::AccessDenied;
using platform::dosFailure;
using platform::DosResult;
using platform::FileHandle;

namespace {

bool writes(std::uint8_t modeByte) { return (modeByte & 0x07) != platform::ReadAccess; }

}  // namespace

DryRun::DryRun(platform::DosServices host, const UpdaterConfig& config)
    : files_(host.files),
      system_(host.system),
      config_(config),
      diff_(platform::DosServices(host.files, *this), config.directoryPath) {}

channels::Status DryRun::finish(channels::ChannelTable& channels, RunState& state) {
  state.step = Step::TemporaryClose;
  if (auto closed = channels.closeChannel(kTemporaryChannel); !closed) return closed;
  state.step = Step::Replacement;
  auto backup = nameBackup(channels, state);
  if (!backup) return std::unexpected(backup.error());
  if (auto replaced = channels.replaceFile(config_.directoryPath, config_.tempPath, *backup);
      !replaced)
    return replaced;
  if (*backup) {
    if (auto written = writeBackupLine(channels); !written) return written;
  }
  return diff_.write(config_.directoryPath, system_);
}

channels::Status DryRun::writeBackupLine(channels::ChannelTable& channels) {
  // Before the diff, which patch and git apply find past it; the names are
  // shown as the diff's header shows them, so that the line stays one line.
  NoticeLine line;
  line.append("The directory file '");
  line.appendValue(config_.directoryPath);
  line.append("' would be kept as '");
  line.appendValue(config_.backupPath);
  line.append("'");
  auto kept = channels.fullPathOf(config_.backupPath);
  if (kept && files_.findFirst(kept->path, 0)) line.append(", in place of the backup there");
  auto command = channels.hostCommand(platform::HostCommand::MoveReplacing, config_.backupPath,
                                      config_.directoryPath);
  if (!command) return std::unexpected(command.error());
  if (*command) {
    line.append("; ");
    line.append(**command);
    line.append(" puts it back");
  }
  line.append(".");
  line.end();
  // Ended as the host's text is, as the diff's own lines are.
  std::string text(line.text().substr(0, line.text().size() - 1));
  text += system_.textLineEnd();
  system_.consoleWrite({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
  return {};
}

bool DryRun::isTemporaryPath(const std::string& path) {
  // The channels hand the services full paths by the name rules: the
  // temporary file is the one the configuration names, and no other file of
  // its name (a files list may be called so, in another folder).
  auto temporary = channels::fullPathOf(files_, config_.tempPath);
  return temporary && temporary->path == path;
}

DryRun::TemporaryHandle* DryRun::temporary(FileHandle handle) {
  auto found = temporaries_.find(handle);
  return found == temporaries_.end() ? nullptr : &found->second;
}

FileHandle DryRun::ownHandle() {
  // Counted down from the last handle number, far from the host's.
  FileHandle handle = std::numeric_limits<FileHandle>::max();
  while (temporaries_.contains(handle)) --handle;
  temporaries_.emplace(handle, TemporaryHandle{true, 0});
  return handle;
}

DosResult<FileHandle> DryRun::open(const std::string& path, std::uint8_t modeByte) {
  if (!isTemporaryPath(path)) {
    // The run writes no other file.
    if (writes(modeByte)) return dosFailure(AccessDenied);
    return files_.open(path, modeByte);
  }
  if (created_) return ownHandle();
  if (!writes(modeByte)) return files_.open(path, modeByte);
  auto opened = files_.open(path, modeByte);
  if (opened) temporaries_.emplace(*opened, TemporaryHandle{false, 0});
  return opened;
}

DosResult<FileHandle> DryRun::create(const std::string& path, std::uint8_t) {
  if (!isTemporaryPath(path)) return dosFailure(AccessDenied);
  if (auto refusal = files_.wouldRefuse(path, platform::FileUse::Write))
    return std::unexpected(refusal->told());
  created_ = true;
  return ownHandle();
}

DosResult<void> DryRun::close(FileHandle handle) {
  TemporaryHandle* held = temporary(handle);
  if (!held) return files_.close(handle);
  const bool own = held->own;
  temporaries_.erase(handle);
  if (own) return {};
  return files_.close(handle);
}

DosResult<std::size_t> DryRun::read(FileHandle handle, std::span<std::uint8_t> buffer) {
  // The run reads no temporary file it writes.
  if (temporary(handle)) return 0;
  return files_.read(handle, buffer);
}

DosResult<std::size_t> DryRun::write(FileHandle handle, std::span<const std::uint8_t> bytes) {
  TemporaryHandle* held = temporary(handle);
  if (!held) return dosFailure(AccessDenied);
  // Writing no bytes would cut the file: what the run writes starts the
  // diff's new directory anyway.
  diff_.take(bytes);
  held->size += static_cast<std::uint32_t>(bytes.size());
  return bytes.size();
}

DosResult<std::uint32_t> DryRun::seek(FileHandle handle, std::int32_t offset,
                                      platform::SeekOrigin origin) {
  TemporaryHandle* held = temporary(handle);
  if (!held) return files_.seek(handle, offset, origin);
  // The run only ever writes on, so any position is its end.
  if (origin == platform::SeekOrigin::Start) return static_cast<std::uint32_t>(offset);
  return held->size;
}

platform::ReplacementResult DryRun::replace(const std::string& target, const std::string&,
                                            const std::optional<std::string>& backup) {
  // The new directory is the diff's: only the file it would replace, and
  // the name that would keep it, are judged, as the host judges them, and
  // nothing is moved.
  if (auto refusal = files_.wouldRefuse(target, platform::FileUse::Remove))
    return std::unexpected(
        platform::ReplacementFailure{platform::ReplacementHalf::Removal, refusal->told()});
  if (!backup) return {};
  if (auto refusal = files_.wouldRefuseBackup(target, *backup))
    return std::unexpected(
        platform::ReplacementFailure{platform::ReplacementHalf::Backup, refusal->told()});
  return {};
}

}  // namespace queldar::updater
