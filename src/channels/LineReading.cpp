// Reading lines from input channels: bytes come from the channel's 512-byte
// buffer, Ctrl-Z ends the data for good when only Ctrl-Z follows it, CR (with
// an optional LF) ends a line.
#include <algorithm>
#include <cstring>
#include <new>

#include "channels/ChannelTable.h"
#include "channels/DosErrorMapping.h"

namespace queldar::channels {

namespace {

constexpr std::size_t kMaxLineLength = 32766;
constexpr std::size_t kUsualLineRoom = 128;

}  // namespace

Result<bool> ChannelTable::onlyCtrlZFollows(ChannelRecord& record) {
  const auto isCtrlZ = [](std::uint8_t b) { return b == kCtrlZ; };
  if (!std::all_of(record.buffer.begin() + record.position + 1,
                   record.buffer.begin() + record.filled, isCtrlZ))
    return false;
  // The blocks after are looked at in a buffer of their own, so that the
  // Ctrl-Z stays where the next take meets it, also after a refused read.
  std::array<std::uint8_t, kBlockSize> ahead;
  for (;;) {
    auto count = files_.read(record.handle, ahead);
    if (!count) return failWith(errorCodeOf(DosCall::Transfer, count.error()));
    if (*count == 0) return true;
    if (!std::all_of(ahead.begin(), ahead.begin() + static_cast<std::ptrdiff_t>(*count), isCtrlZ))
      return false;
  }
}

Result<ChannelTable::Take> ChannelTable::takeByte(ChannelRecord& record, std::uint8_t& byte) {
  // What a Ctrl-Z would hide is never dropped unseen.
  if (record.bytesAfterEndMark) return failWith(ErrorCode::BadFileMode);
  if (record.exhausted) return Take::None;
  if (record.position == record.filled) {
    if (auto s = fillBuffer(record); !s) return std::unexpected(s.error());
    if (record.exhausted) return Take::None;
  }
  byte = record.buffer[record.position];
  // Not taken: it stays in place, so that every later take meets it again.
  if (byte == kCtrlZ) return meetCtrlZ(record);
  ++record.position;
  return Take::Byte;
}

Status ChannelTable::fillBuffer(ChannelRecord& record) {
  auto count = files_.read(record.handle, record.buffer);
  if (!count) return failWith(errorCodeOf(DosCall::Transfer, count.error()));
  if (*count == 0) {
    record.exhausted = true;
    return {};
  }
  record.filled = static_cast<std::uint16_t>(*count);
  record.position = 0;
  return {};
}

Result<ChannelTable::Take> ChannelTable::meetCtrlZ(ChannelRecord& record) {
  auto endMark = onlyCtrlZFollows(record);
  if (!endMark) return std::unexpected(endMark.error());
  if (!*endMark) {
    record.bytesAfterEndMark = true;
    return failWith(ErrorCode::BadFileMode);
  }
  record.exhausted = true;
  return Take::None;
}

void ChannelTable::putBack(ChannelRecord& record) { --record.position; }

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
  if (line.capacity() < kUsualLineRoom) {
    try {
      line.reserve(kUsualLineRoom);
    } catch (const std::bad_alloc&) {
      // Gathering goes on as it can; it fails where the line itself does not fit.
    }
  }
  bool tookAny = false;  // a line of NULs alone is a line too
  for (;;) {
    // Most lines lie whole in the buffer: their ordinary bytes go in in one
    // piece, and only the bytes that rules are about are taken one by one.
    if (auto s = addRun(record, line); !s) return s;
    if (record.position == record.filled && !record.exhausted && !record.bytesAfterEndMark) {
      // The line goes on in the next block, whose ordinary bytes go in in
      // one piece too.
      if (auto s = fillBuffer(record); !s) return s;
      if (!record.exhausted) continue;
    }
    std::uint8_t byte = 0;
    auto taken = takeByte(record, byte);
    if (!taken) return std::unexpected(taken.error());
    if (*taken == Take::None) {
      if (!tookAny && line.empty()) return failWith(ErrorCode::InputPastEndOfFile);
      return {};
    }
    tookAny = true;
    switch (byte) {
      case kCarriageReturn: return endLineAtCarriageReturn(record);
      case kLineFeed:
        if (auto s = addLineFeeds(record, line); !s) return s;
        break;
      case kNul: break;  // dropped
      default:
        if (auto s = addByte(line, byte); !s) return s;
    }
  }
}

Result<std::string_view> ChannelTable::readLineIntoRoom(Channel channel, std::string& room) {
  if (auto read = readLine(channel, room); !read) return std::unexpected(read.error());
  return room;
}

Status ChannelTable::addByte(std::string& line, std::uint8_t byte) {
  if (line.size() >= kMaxLineLength) return failWith(ErrorCode::IllegalFunctionCall);
  try {
    line += static_cast<char>(byte);
  } catch (const std::bad_alloc&) {
    return failWith(ErrorCode::OutOfStringSpace);
  }
  return {};
}

inline Status ChannelTable::addRun(ChannelRecord& record, std::string& line) {
  const std::size_t from = record.position;
  const std::size_t to = nextStop(record.buffer, from, record.filled);
  const std::size_t count = to - from;
  const std::size_t room = kMaxLineLength - line.size();
  if (count > room) {
    // The byte that no longer fits was taken before it was refused.
    record.position = static_cast<std::uint16_t>(from + room + 1);
    return failWith(ErrorCode::IllegalFunctionCall);
  }
  try {
    line.append(reinterpret_cast<const char*>(record.buffer.data() + from), count);
  } catch (const std::bad_alloc&) {
    record.position = static_cast<std::uint16_t>(from + 1);
    return failWith(ErrorCode::OutOfStringSpace);
  }
  record.position = static_cast<std::uint16_t>(to);
  return {};
}

inline Status ChannelTable::endLineAtCarriageReturn(ChannelRecord& record) {
  // The byte after a CR that ends the buffer is read in with the next block.
  std::uint8_t byte = 0;
  auto taken = takeByte(record, byte);
  if (!taken) return std::unexpected(taken.error());
  if (*taken == Take::Byte && byte != kLineFeed) putBack(record);
  return {};
}

Status ChannelTable::addLineFeeds(ChannelRecord& record, std::string& line) {
  // An LF on its own does not end a line; neither does the CR that directly
  // follows a run of them.
  std::uint8_t byte = kLineFeed;
  while (byte == kLineFeed) {
    if (auto s = addByte(line, byte); !s) return s;
    auto taken = takeByte(record, byte);
    if (!taken) return std::unexpected(taken.error());
    if (*taken == Take::None) return {};
  }
  if (byte == kCarriageReturn) return addByte(line, byte);
  putBack(record);
  return {};
}

}  // namespace queldar::channels
