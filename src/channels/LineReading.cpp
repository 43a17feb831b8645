// Reading lines from input channels: bytes come from the channel's 512-byte
// buffer, Ctrl-Z ends the data for good, CR (with an optional LF) ends a line.
#include <new>

#include "channels/ChannelTable.h"
#include "channels/DosErrorMapping.h"

namespace queldar::channels {

namespace {

constexpr std::uint8_t kNul = 0;
constexpr std::uint8_t kLineFeed = 10;
constexpr std::uint8_t kCarriageReturn = 13;
constexpr std::uint8_t kCtrlZ = 26;
constexpr std::size_t kMaxLineLength = 32766;

}  // namespace

Result<ChannelTable::Take> ChannelTable::takeByte(ChannelRecord& record, std::uint8_t& byte) {
  if (record.exhausted) return Take::None;
  if (record.position == record.filled) {
    auto count = dos_.read(record.handle, record.buffer);
    if (!count) return failWith(accessErrorCode(count.error()));
    if (*count == 0) {
      record.exhausted = true;
      return Take::None;
    }
    record.filled = static_cast<std::uint16_t>(*count);
    record.position = 0;
  }
  byte = record.buffer[record.position++];
  if (byte == kCtrlZ) {
    // Left in place, so that every later take meets it again.
    putBack(record);
    record.exhausted = true;
    return Take::None;
  }
  return Take::Byte;
}

void ChannelTable::putBack(ChannelRecord& record) { --record.position; }

Result<std::string> ChannelTable::readLine(Channel channel) {
  auto open = openRecord(channel);
  if (!open) return std::unexpected(open.error());
  ChannelRecord& record = **open;
  if (record.direction != Direction::Input) return failWith(ErrorCode::InputPastEndOfFile);

  std::uint8_t byte = 0;
  auto taken = takeByte(record, byte);
  if (!taken) return std::unexpected(taken.error());
  if (*taken == Take::None) return failWith(ErrorCode::InputPastEndOfFile);

  std::string line;
  auto add = [&line](std::uint8_t c) -> Status {
    if (line.size() >= kMaxLineLength) return failWith(ErrorCode::IllegalFunctionCall);
    try {
      line += static_cast<char>(c);
    } catch (const std::bad_alloc&) {
      return failWith(ErrorCode::OutOfStringSpace);
    }
    return {};
  };
  // Takes the next byte into `byte`; answers false at the end of data.
  auto next = [&]() -> Result<bool> {
    auto t = takeByte(record, byte);
    if (!t) return std::unexpected(t.error());
    return *t == Take::Byte;
  };

  for (;;) {
    if (byte == kCarriageReturn) {
      auto more = next();
      if (!more) return std::unexpected(more.error());
      if (*more && byte != kLineFeed) putBack(record);
      return line;
    }
    if (byte == kLineFeed) {
      // An LF on its own does not end a line; neither does the CR that
      // directly follows a run of them.
      for (;;) {
        if (auto s = add(byte); !s) return std::unexpected(s.error());
        auto more = next();
        if (!more) return std::unexpected(more.error());
        if (!*more) return line;
        if (byte != kLineFeed) break;
      }
      if (byte == kCarriageReturn) {
        if (auto s = add(byte); !s) return std::unexpected(s.error());
        auto more = next();
        if (!more) return std::unexpected(more.error());
        if (!*more) return line;
      }
      continue;
    }
    if (byte != kNul) {
      if (auto s = add(byte); !s) return std::unexpected(s.error());
    }
    auto more = next();
    if (!more) return std::unexpected(more.error());
    if (!*more) return line;
  }
}

Result<bool> ChannelTable::atEnd(Channel channel) {
  auto open = openRecord(channel);
  if (!open) return std::unexpected(open.error());
  ChannelRecord& record = **open;
  if (record.direction != Direction::Input) return failWith(ErrorCode::BadFileMode);
  std::uint8_t byte = 0;
  auto taken = takeByte(record, byte);
  if (!taken) return std::unexpected(taken.error());
  if (*taken == Take::None) return true;
  putBack(record);
  return false;
}

}  // namespace queldar::channels
