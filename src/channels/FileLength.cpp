// Measuring a disk file through its channel: the length the host reports,
// with what an output channel holds written out first, and the file's
// position left where it was.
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
  auto here = files_.seek(record.handle, 0, platform::SeekOrigin::Current);
  if (!here) return failWith(errorCodeOf(DosCall::Seek, here.error()));
  auto end = files_.seek(record.handle, 0, platform::SeekOrigin::End);
  // A host file longer than a DOS length can say has no end to answer. It
  // measures as the largest length, which reads as negative like every
  // length from 2 GB on: too large for the new entry, not a failure to
  // measure.
  const bool beyondDosLength =
      !end && !end.error().critical() && end.error().code == platform::InvalidFunction;
  if (!end && !beyondDosLength) return failWith(errorCodeOf(DosCall::Seek, end.error()));
  auto back =
      files_.seek(record.handle, static_cast<std::int32_t>(*here), platform::SeekOrigin::Start);
  if (!back) return failWith(errorCodeOf(DosCall::Seek, back.error()));
  return static_cast<std::int32_t>(end.value_or(std::numeric_limits<std::uint32_t>::max()));
}

}  // namespace queldar::channels
