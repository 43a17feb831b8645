// Reading lines from input channels: bytes come from the channel's 512-byte
// buffer, Ctrl-Z ends the data for good, CR (with an optional LF) ends a line.
#include <cstring>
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

// The bytes that line gathering must look at one by one; every other byte
// just goes into the line.
constexpr std::uint32_t kStopMask =
    (1u << kNul) | (1u << kLineFeed) | (1u << kCarriageReturn) | (1u << kCtrlZ);

bool isStop(std::uint8_t byte) { return byte <= kCtrlZ && ((kStopMask >> byte) & 1u) != 0; }

// Whether any of the eight bytes is below the given value (at most 128).
bool hasByteBelow(std::uint64_t word, std::uint8_t below) {
  constexpr std::uint64_t kOnes = 0x0101010101010101;
  constexpr std::uint64_t kHighBits = 0x8080808080808080;
  return ((word - kOnes * below) & ~word & kHighBits) != 0;
}

// The index of the first stop byte in bytes[from, to), or `to`. Text is
// mostly printable, so eight bytes at a time are passed over while none of
// them is a control byte.
std::size_t nextStop(const std::uint8_t* bytes, std::size_t from, std::size_t to) {
  std::size_t i = from;
  for (;;) {
    while (i + 8 <= to) {
      std::uint64_t word;
      std::memcpy(&word, bytes + i, sizeof word);
      if (hasByteBelow(word, kCtrlZ + 1)) break;
      i += 8;
    }
    const std::size_t end = i + 8 < to ? i + 8 : to;
    for (; i < end; ++i) {
      if (isStop(bytes[i])) return i;
    }
    if (i == to) return to;
  }
}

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
  // Takes the ordinary bytes that follow in the buffer into the line at
  // once, as taking and adding them one by one would, up to the next stop
  // byte or the end of what the last read brought in.
  auto addRun = [&line, &record]() -> Status {
    const std::size_t from = record.position;
    const std::size_t to = nextStop(record.buffer.data(), from, record.filled);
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
    if (auto s = addRun(); !s) return std::unexpected(s.error());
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
