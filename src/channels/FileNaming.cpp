// Deleting and renaming files by name.
#include "channels/ChannelTable.h"
#include "channels/DosErrorMapping.h"
#include "channels/NameRules.h"

namespace queldar::channels {

using platform::DosFailure;

namespace {

// The directory part of a full path, without its closing backslash ("C:"
// for a file in the root).
std::string_view directoryOf(std::string_view path) { return path.substr(0, path.rfind('\\')); }

}  // namespace

Status ChannelTable::deleteFile(std::string_view name) {
  auto full = channels::fullPathOf(dos_, name);
  if (!full) return std::unexpected(full.error());
  const std::string directory(directoryOf(full->path));

  auto found = dos_.findFirst(full->path, 0);
  if (!found) {
    if (found.error().critical()) return failWith(criticalErrorCode(found.error()));
    return failWith(ErrorCode::FileNotFound);
  }
  for (;;) {
    const std::string path = directory + "\\" + found->name;
    for (const auto& record : records_) {
      if (record && record->device == ChannelDevice::DiskFile && record->path == path)
        return failWith(ErrorCode::FileAlreadyOpen);
    }
    if (auto removed = dos_.remove(path); !removed) {
      const DosFailure& failure = removed.error();
      if (failure.critical()) return failWith(criticalErrorCode(failure));
      return failWith(failure.code == platform::AccessDenied ? ErrorCode::PathFileAccessError
                                                             : ErrorCode::FileNotFound);
    }
    found = dos_.findNext();
    if (!found) {
      if (found.error().critical()) return failWith(criticalErrorCode(found.error()));
      return {};
    }
  }
}

Status ChannelTable::renameFile(std::string_view oldName, std::string_view newName) {
  auto to = channels::fullPathOf(dos_, newName);
  if (!to) return std::unexpected(to.error());
  auto from = channels::fullPathOf(dos_, oldName);
  if (!from) return std::unexpected(from.error());
  if (to->pattern || from->pattern) return failWith(ErrorCode::BadFileName);

  auto renamed = dos_.rename(from->path, to->path);
  if (renamed) return {};
  const DosFailure& failure = renamed.error();
  if (failure.critical()) return failWith(criticalErrorCode(failure));
  switch (failure.code) {
    case platform::FileNotFound: return failWith(ErrorCode::FileNotFound);
    case platform::PathNotFound: return failWith(ErrorCode::PathNotFound);
    case platform::AccessDenied:
    case platform::FileExists: return failWith(ErrorCode::FileAlreadyExists);
    case platform::NotSameDevice: return failWith(ErrorCode::RenameAcrossDisks);
    default: return failWith(ErrorCode::IllegalFunctionCall);
  }
}

}  // namespace queldar::channels
