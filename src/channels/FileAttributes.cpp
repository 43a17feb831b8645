// What the directory search tells of one file: its attributes, which no open
// channel shows.
#include "channels/ChannelTable.h"
#include "channels/DosErrorMapping.h"
#include "channels/NameRules.h"

namespace queldar::channels {

Result<bool> ChannelTable::isReadOnly(std::string_view name) {
  auto full = channels::fullPathOf(files_, name);
  if (!full) return std::unexpected(full.error());
  if (full->pattern) return failWith(ErrorCode::BadFileName);
  auto found = files_.findFirst(full->path, platform::HiddenAttribute | platform::SystemAttribute);
  if (!found) return failWith(errorCodeOf(DosCall::Search, found.error()));
  return (found->attributes & platform::ReadOnlyAttribute) != 0;
}

}  // namespace queldar::channels
