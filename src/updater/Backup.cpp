#include "updater/Backup.h"

namespace queldar::updater {

std::string backupPathOf(std::string_view fullPath) {
  const std::size_t name = fullPath.rfind('\\') + 1;
  const std::size_t dot = fullPath.find('.', name);
  std::string path(fullPath.substr(0, dot));
  path += '.';
  path += kBackupExtension;
  return path;
}

channels::Result<std::optional<std::string_view>> nameBackup(channels::ChannelTable& channels,
                                                             RunState& state) {
  if (!state.backup) return std::nullopt;
  UpdaterConfig& config = state.config;
  auto directory = channels.fullPathOf(config.directoryPath);
  if (!directory) return std::unexpected(directory.error());
  config.backupPath = backupPathOf(directory->path);
  // By their full paths: every name of the run goes through the same rules.
  // (The temporary file's name never ends in .BAK; the host refuses a
  // backup name that reaches it, or the directory file, by a second name.)
  using Clash = FailureFacts::BackupClash;
  auto clashes = [&](Clash clash) {
    state.facts.backupClash = clash;
    return channels::failWith(channels::ErrorCode::FileAlreadyOpen);
  };
  if (directory->path == config.backupPath) return clashes(Clash::DirectoryFile);
  auto list = channels.fullPathOf(config.listPath);
  if (list && list->path == config.backupPath) return clashes(Clash::FilesList);
  return std::string_view(config.backupPath);
}

}  // namespace queldar::updater
