// Reading lines from input channels: bytes come from the block the channel
// last read and make lines by the rules of LineRules.h; a Ctrl-Z ends the
// data for good when only Ctrl-Z follows it.
#include <algorithm>
#include <cstring>
#include <new>

#include "channels/ChannelTable.h"
#include "channels/DosErrorMapping.h"

namespace queldar::channels {

namespace {

constexpr std::size_t kMaxLineLength = 32766;
constexpr std::size_t kUsualLineLength = 128;

}  // namespace

Result<bool> ChannelTable::onlyCtrlZFollows(ChannelRecord& record) {
  if (!std::all_of(record.buffer.get() + record.position + 1, record.buffer.get() + record.filled,
                   isEndMark))
    return false;
  // The blocks after are looked at in a buffer of their own, so that the
  // Ctrl-Z stays where the next look meets it, also after a refused read.
  std::array<std::uint8_t, kBlockSize> ahead;
  for (;;) {
    auto count = files_.read(record.handle, ahead);
    if (!count) return failWith(errorCodeOf(DosCall::Transfer, count.error()));
    if (*count == 0) return true;
    if (!std::all_of(ahead.begin(), ahead.begin() + static_cast<std::ptrdiff_t>(*count), isEndMark))
      return false;
  }
}

Result<bool> ChannelTable::lookAhead(ChannelRecord& record) {
  if (record.bytesAfterEndMark) return failWith(ErrorCode::BadFileMode);
  if (record.exhausted) return false;
  if (record.position == record.filled) {
    if (auto s = fillBuffer(record); !s) return std::unexpected(s.error());
    if (record.exhausted) return false;
  }
  if (!isEndMark(record.buffer[record.position])) return true;
  // The Ctrl-Z stays in place, so that every later look meets it again.
  auto endMark = onlyCtrlZFollows(record);
  if (!endMark) return std::unexpected(endMark.error());
  if (!*endMark) {
    // What the Ctrl-Z would hide is never dropped unseen.
    record.bytesAfterEndMark = true;
    return failWith(ErrorCode::BadFileMode);
  }
  record.exhausted = true;
  return false;
}

Status ChannelTable::fillBuffer(ChannelRecord& record) {
  auto count = files_.read(record.handle, std::span(record.buffer.get(), record.capacity));
  if (!count) return failWith(errorCodeOf(DosCall::Transfer, count.error()));
  if (*count == 0) {
    record.exhausted = true;
    return {};
  }
  record.blockAt += record.filled;
  record.filled = *count;
  record.position = 0;
  return {};
}

Result<bool> ChannelTable::atEnd(Channel channel) {
  auto open = openRecord(channel);
  if (!open) return std::unexpected(open.error());
  ChannelRecord& record = **open;
  if (record.direction != Direction::Input) return failWith(ErrorCode::BadFileMode);
  if (byteInBuffer(record)) return false;
  auto ahead = lookAhead(record);
  if (!ahead) return std::unexpected(ahead.error());
  return !*ahead;
}

std::optional<std::uint64_t> ChannelTable::refusedEndMark(Channel channel) const {
  const ChannelRecord* open = record(channel);
  if (!open || !open->bytesAfterEndMark) return std::nullopt;
  // The reading stands at that Ctrl-Z.
  return open->blockAt + open->position;
}

Result<std::string> ChannelTable::readLine(Channel channel) {
  std::string line;
  if (auto read = readLine(channel, line); !read) return std::unexpected(read.error());
  return line;
}

Status ChannelTable::readLine(Channel channel, std::string& line) {
  auto open = openRecord(channel);
  if (!open) return std::unexpected(open.error());
  ChannelRecord& record = **open;
  if (record.direction != Direction::Input) return failWith(ErrorCode::InputPastEndOfFile);

  line.clear();
  // Room for a line of the usual length, so that a line split over two
  // blocks is not moved again when its second part comes.
  if (line.capacity() < kUsualLineLength) {
    try {
      line.reserve(kUsualLineLength);
    } catch (const std::bad_alloc&) {
      // Gathering goes on as it can; it fails where the line itself does not fit.
    }
  }
  LineGathering gathering;
  bool tookAny = false;  // a line of NULs alone is a line too
  for (;;) {
    if (!byteInBuffer(record)) {
      auto ahead = lookAhead(record);
      if (!ahead) return std::unexpected(ahead.error());
      if (!*ahead) {
        if (!tookAny) return failWith(ErrorCode::InputPastEndOfFile);
        return {};
      }
    }
    const std::size_t from = record.position;
    const auto piece = gathering.gather(std::span(record.buffer.get(), record.filled), from);
    const std::size_t fits = kMaxLineLength - line.size();
    if (piece.kept > fits) {
      // The byte that no longer fits was taken before it was refused.
      record.position = from + fits + 1;
      return failWith(ErrorCode::IllegalFunctionCall);
    }
    try {
      line.append(reinterpret_cast<const char*>(record.buffer.get() + from), piece.kept);
    } catch (const std::bad_alloc&) {
      record.position = from + 1;
      return failWith(ErrorCode::OutOfStringSpace);
    }
    record.position = from + piece.taken;
    tookAny = tookAny || piece.taken > 0;
    if (piece.then == LineGathering::Then::LineEnds) return {};
  }
}

}  // namespace queldar::channels
