// What the host tells of a file that no channel shows: why it refuses the
// file for a use, by which of its rules, and the command of the host that
// sets a file right, and where on the host a name led.
#include "channels/ChannelTable.h"
#include "channels/NameRules.h"

namespace queldar::channels {

Result<std::optional<platform::RefusalReason>> ChannelTable::refusalReason(std::string_view name,
                                                                           platform::FileUse use) {
  auto path = singleFilePath(files_, name);
  if (!path) return std::unexpected(path.error());
  auto refusal = files_.wouldRefuse(*path, use);
  if (!refusal) return std::nullopt;
  return refusal->reason;
}

Result<std::optional<std::string>> ChannelTable::hostCommand(platform::HostCommand command,
                                                             std::string_view name,
                                                             std::string_view target) {
  auto path = singleFilePath(files_, name);
  if (!path) return std::unexpected(path.error());
  std::string targetPath;
  // Only a move has a target.
  if (command == platform::HostCommand::MoveWithoutReplacing ||
      command == platform::HostCommand::MoveReplacing) {
    auto to = singleFilePath(files_, target);
    if (!to) return std::unexpected(to.error());
    targetPath = std::move(*to);
  }
  return files_.commandLine(command, *path, targetPath);
}

Result<std::optional<platform::DosStamp>> ChannelTable::writtenAt(std::string_view name) {
  auto path = singleFilePath(files_, name);
  if (!path) return std::unexpected(path.error());
  auto found = files_.findFirst(*path, platform::HiddenAttribute | platform::SystemAttribute);
  if (!found) return std::nullopt;
  return found->written;
}

Result<std::optional<std::string>> ChannelTable::hostPath(std::string_view name) {
  auto path = singleFilePath(files_, name);
  if (!path) return std::unexpected(path.error());
  return files_.hostPath(*path);
}

}  // namespace queldar::channels
