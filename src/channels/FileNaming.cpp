// Replacing a file by name.
#include "channels/ChannelTable.h"
#include "channels/DosErrorMapping.h"
#include "channels/NameRules.h"

namespace queldar::channels {

namespace {

// The directory part of a full path, without its closing backslash ("C:"
// for a file in the root).
std::string_view directoryOf(std::string_view path) { return path.substr(0, path.rfind('\\')); }

// A file open on a channel is neither deleted nor replaced under it.
bool openOnAChannel(const ChannelTable& table, std::string_view path) {
  for (Channel channel = 1; channel <= 255; ++channel) {
    const ChannelRecord* record = table.record(channel);
    if (record && record->device == ChannelDevice::DiskFile && record->path == path) return true;
  }
  return false;
}

// The paths of the two names of a replacement, the first made first;
// neither may be a pattern.
Result<std::pair<FullPath, FullPath>> twoFilePaths(platform::DosFileServices& files,
                                                   std::string_view first,
                                                   std::string_view second) {
  auto one = channels::fullPathOf(files, first);
  if (!one) return std::unexpected(one.error());
  auto other = channels::fullPathOf(files, second);
  if (!other) return std::unexpected(other.error());
  if (one->pattern || other->pattern) return failWith(ErrorCode::BadFileName);
  return std::pair{std::move(*one), std::move(*other)};
}

}  // namespace

Status ChannelTable::replaceFile(std::string_view target, std::string_view replacement,
                                 std::optional<std::string_view> backup) {
  refusal_.reset();
  refusedBackup_ = false;
  auto paths = twoFilePaths(files_, target, replacement);
  if (!paths) return std::unexpected(paths.error());
  const auto& [to, from] = *paths;
  std::optional<std::string> kept;
  if (backup) {
    auto full = singleFilePath(files_, *backup);
    if (!full) return std::unexpected(full.error());
    kept = std::move(*full);
  }

  // The file replaced is one that a delete would find.
  auto found = files_.findFirst(to.path, 0);
  if (!found) {
    refusal_ = found.error().reason;
    return failWith(errorCodeOf(DosCall::Search, found.error()));
  }
  const std::string path = std::string(directoryOf(to.path)) + "\\" + found->name;
  if (openOnAChannel(*this, path)) return failWith(ErrorCode::FileAlreadyOpen);
  if (kept && openOnAChannel(*this, *kept)) return failWith(ErrorCode::FileAlreadyOpen);

  auto replaced = files_.replace(path, from.path, kept);
  if (replaced) return {};
  refusal_ = replaced.error().failure.reason;
  refusedBackup_ = replaced.error().half == platform::ReplacementHalf::Backup;
  return failWith(errorCodeOf(replaced.error()));
}

}  // namespace queldar::channels
