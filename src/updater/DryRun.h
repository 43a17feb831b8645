// A run that creates and changes nothing: the run's own steps on services
// that forward every call to the host's but keep the temporary file off the
// disk, and silence the console, whose report would spoil the diff that a
// dry run writes on standard output in place of the replacement.
//
// An existing temporary file is still opened for writing by the host, so
// that a link, another user's file or a file another run holds is refused
// as in a real run; what the run writes to it goes to the diff, and the file
// is never written or cut. A missing one is made only in the run, once the
// host has answered that it would make it; the replacement is asked of the
// host the same way. No file is created, deleted, renamed or replaced.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "channels/ChannelTable.h"
#include "platform/DosServices.h"
#include "updater/DirectoryDiff.h"
#include "updater/RunState.h"

namespace queldar::updater {

class DryRun final : public platform::DosFileServices, public platform::DosSystemServices {
 public:
  // The diff reads the directory file that `config` names once the run has
  // read it.
  DryRun(platform::DosServices host, const UpdaterConfig& config);

  // Closes the temporary file (step 450) and, in place of the replacement,
  // which the host is asked whether it would refuse, writes the diff on
  // standard output (step 460), after a line that names the backup the run
  // would keep, where it keeps one.
  channels::Status finish(channels::ChannelTable& channels, RunState& state);

  platform::DosVersion version() override { return files_.version(); }
  std::uint8_t currentDrive() override { return files_.currentDrive(); }
  bool driveExists(std::uint8_t drive) override { return files_.driveExists(drive); }
  platform::DosResult<std::string> currentDirectory(std::uint8_t drive) override {
    return files_.currentDirectory(drive);
  }
  platform::DosResult<platform::FileHandle> open(const std::string& path,
                                                 std::uint8_t modeByte) override;
  platform::DosResult<platform::FileHandle> create(const std::string& path,
                                                   std::uint8_t attributes) override;
  platform::DosResult<void> close(platform::FileHandle handle) override;
  platform::DosResult<std::size_t> read(platform::FileHandle handle,
                                        std::span<std::uint8_t> buffer) override;
  platform::DosResult<std::size_t> write(platform::FileHandle handle,
                                         std::span<const std::uint8_t> bytes) override;
  platform::DosResult<std::uint32_t> seek(platform::FileHandle handle, std::int32_t offset,
                                          platform::SeekOrigin origin) override;
  platform::ReplacementResult replace(const std::string& target, const std::string& replacement,
                                      const std::optional<std::string>& backup) override;
  std::optional<platform::HostRefusal> wouldRefuse(const std::string& path,
                                                   platform::FileUse use) override {
    return files_.wouldRefuse(path, use);
  }
  std::optional<platform::HostRefusal> wouldRefuseBackup(const std::string& target,
                                                         const std::string& backup) override {
    return files_.wouldRefuseBackup(target, backup);
  }
  std::optional<std::string> commandLine(platform::HostCommand command, const std::string& path,
                                         const std::string& target) override {
    return files_.commandLine(command, path, target);
  }
  std::optional<std::string> hostPath(const std::string& path) override {
    return files_.hostPath(path);
  }
  platform::DosResult<platform::FoundFile> findFirst(const std::string& pattern,
                                                     std::uint8_t attributes) override {
    return files_.findFirst(pattern, attributes);
  }
  platform::DosResult<platform::FoundFile> findNext() override { return files_.findNext(); }

  void consoleOut(std::uint8_t) override {}
  void consoleWrite(std::span<const std::uint8_t>) override {}
  void errorWrite(std::span<const std::uint8_t> bytes) override { system_.errorWrite(bytes); }
  bool standardErrorIsJournal() override { return system_.standardErrorIsJournal(); }
  std::string_view textLineEnd() override { return system_.textLineEnd(); }
  platform::LocalDate localDate() override { return system_.localDate(); }
  // With no console to show a report on, the fatal report asks nothing.
  bool isConsole(platform::FileHandle) override { return false; }
  void discardTypeAhead() override {}
  void pauseBriefly() override {}

 private:
  // A handle to the temporary file, whose writes go to the diff: one that
  // the host opened on an existing file, or one of this run's own for a
  // file that exists in it alone.
  struct TemporaryHandle {
    bool own;
    std::uint32_t size;
  };
  bool isTemporaryPath(const std::string& path);
  TemporaryHandle* temporary(platform::FileHandle handle);
  // The line that tells which file would keep the old directory file, and
  // the host's command that would put it back.
  channels::Status writeBackupLine(channels::ChannelTable& channels);
  platform::FileHandle ownHandle();

  platform::DosFileServices& files_;
  platform::DosSystemServices& system_;
  const UpdaterConfig& config_;
  DirectoryDiff diff_;
  // The run created the temporary file, which the disk does not have.
  bool created_ = false;
  std::map<platform::FileHandle, TemporaryHandle> temporaries_;
};

}  // namespace queldar::updater
