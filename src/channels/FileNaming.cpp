// Deleting, renaming and replacing files by name.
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

}  // namespace

Status ChannelTable::deleteFile(std::string_view name) {
  auto full = channels::fullPathOf(files_, name);
  if (!full) return std::unexpected(full.error());
  const std::string directory(directoryOf(full->path));

  auto found = files_.findFirst(full->path, 0);
  if (!found) return failWith(errorCodeOf(DosCall::Search, found.error()));
  for (;;) {
    const std::string path = directory + "\\" + found->name;
    if (openOnAChannel(*this, path)) return failWith(ErrorCode::FileAlreadyOpen);
    if (auto removed = files_.remove(path); !removed)
      return failWith(errorCodeOf(DosCall::Remove, removed.error()));
    found = files_.findNext();
    if (!found) {
      if (searchIsOver(found.error())) return {};
      return failWith(errorCodeOf(DosCall::Search, found.error()));
    }
  }
}

Status ChannelTable::renameFile(std::string_view oldName, std::string_view newName) {
  auto to = channels::fullPathOf(files_, newName);
  if (!to) return std::unexpected(to.error());
  auto from = channels::fullPathOf(files_, oldName);
  if (!from) return std::unexpected(from.error());
  if (to->pattern || from->pattern) return failWith(ErrorCode::BadFileName);

  auto renamed = files_.rename(from->path, to->path);
  if (renamed) return {};
  return failWith(errorCodeOf(DosCall::Rename, renamed.error()));
}

Status ChannelTable::replaceFile(std::string_view target, std::string_view replacement) {
  auto to = channels::fullPathOf(files_, target);
  if (!to) return std::unexpected(to.error());
  auto from = channels::fullPathOf(files_, replacement);
  if (!from) return std::unexpected(from.error());
  if (to->pattern || from->pattern) return failWith(ErrorCode::BadFileName);

  // The file replaced is one that a delete would find.
  auto found = files_.findFirst(to->path, 0);
  if (!found) return failWith(errorCodeOf(DosCall::Search, found.error()));
  const std::string path = std::string(directoryOf(to->path)) + "\\" + found->name;
  if (openOnAChannel(*this, path)) return failWith(ErrorCode::FileAlreadyOpen);

  auto replaced = files_.replace(path, from->path);
  if (replaced) return {};
  return failWith(errorCodeOf(replaced.error()));
}

}  // namespace queldar::channels
