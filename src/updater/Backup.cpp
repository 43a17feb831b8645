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

channels::Status nameBackup(channels::ChannelTable& channels, RunState& state) {
  UpdaterConfig& config = state.config;
  auto directory = channels.fullPathOf(config.directoryPath);
  if (!directory) return std::unexpected(directory.error());
  config.backupPath = backupPathOf(directory->path);
  // By their full paths: every name of the run goes through the same rules.
  // (The temporary file's name never ends in .BAK; the host refuses a
  // backup name that reaches it, or the directory file, by a second name.)
  using Clash = FailureFacts::BackupClash;
  const std::pair<const std::string*, Clash> own[] = {{&config.directoryPath, Clash::DirectoryFile},
                                                      {&config.listPath, Clash::FilesList}};
  for (const auto& [name, clash] : own) {
    auto path = channels.fullPathOf(*name);
    if (path && path->path == config.backupPath) {
      state.facts.backupClash = clash;
      return channels::failWith(channels::ErrorCode::FileAlreadyOpen);
    }
  }
  return {};
}

}  // namespace queldar::updater
