// Measuring a disk file through its channel: the length the host reports,
// with what an output channel holds written out first, and the file's
// position left where it was.
#include <algorithm>
#include <limits>

#include "channels/ChannelTable.h"
#include "channels/DosErrorMapping.h"

namespace queldar::channels {

Result<std::int32_t> ChannelTable::fileLength(Channel channel) {
  auto open = openRecord(channel);
  if (!open) return std::unexpected(open.error());
  ChannelRecord& record = **open;
  if (record.device != ChannelDevice::DiskFile) return failWith(ErrorCode::BadFileMode);
  if (record.direction == Direction::Output) {
    if (auto s = writeOut(record); !s) return std::unexpected(s.error());
  }
  auto length = files_.length(record.handle);
  if (!length) return failWith(errorCodeOf(DosCall::Seek, length.error()));
  // A host file longer than a DOS length can say measures as the largest
  // length, which reads as negative like every length from 2 GB on: too
  // large for the new entry, not a failure to measure.
  return static_cast<std::int32_t>(
      std::min<std::uint64_t>(*length, std::numeric_limits<std::uint32_t>::max()));
}

}  // namespace queldar::channels
