// Deleting and renaming files by name.
#include "channels/ChannelTable.h"
#include "channels/DosErrorMapping.h"
#include "channels/NameRules.h"

namespace queldar::channels {

namespace {

// The directory part of a full path, without its closing backslash ("C:"
// for a file in the root).
std::string_view directoryOf(std::string_view path) { return path.substr(0, path.rfind('\\')); }

}  // namespace

Status ChannelTable::deleteFile(std::string_view name) {
  auto full = channels::fullPathOf(files_, name);
  if (!full) return std::unexpected(full.error());
  const std::string directory(directoryOf(full->path));

  auto found = files_.findFirst(full->path, 0);
  if (!found) return failWith(errorCodeOf(DosCall::Search, found.error()));
  for (;;) {
    const std::string path = directory + "\\" + found->name;
    for (const auto& record : records_) {
      if (record && record->device == ChannelDevice::DiskFile && record->path == path)
        return failWith(ErrorCode::FileAlreadyOpen);
    }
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

}  // namespace queldar::channels
