// Writing to output channels. Disk files get their bytes in 512-byte blocks
// as the buffer fills, so "Disk full" surfaces only in the call whose byte
// meets a full buffer, or at the close that writes out the rest.
#include <algorithm>
#include <cstring>
#include <string>

#include "channels/ChannelTable.h"
#include "channels/DosErrorMapping.h"

namespace queldar::channels {

namespace {

std::span<const std::uint8_t> bytesOf(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

}  // namespace

Status ChannelTable::writeText(Channel channel, std::string_view text) {
  auto open = openRecord(channel);
  if (!open) return std::unexpected(open.error());
  ChannelRecord& record = **open;
  if (record.direction != Direction::Output) return failWith(ErrorCode::BadFileMode);
  return writeBytes(record, text);
}

Status ChannelTable::writeLineByBytes(ChannelRecord& record, std::string_view text) {
  if (record.direction != Direction::Output) return failWith(ErrorCode::BadFileMode);
  if (record.device == ChannelDevice::Console) {
    (void)writeBytes(record, text);
    return writeBytes(record, kLineEnd);
  }
  // A remainder of a whole block or more goes to the file in one write, the
  // line end included. Shorter lines cannot reach that size after a
  // write-out, so their text and line end may go in one after the other.
  if (text.size() + kLineEnd.size() < kBlockSize) {
    if (auto s = writeBytes(record, text); !s) return s;
    return writeBytes(record, kLineEnd);
  }
  std::string line;
  line.reserve(text.size() + kLineEnd.size());
  line.append(text).append(kLineEnd);
  return writeBytes(record, line);
}

Status ChannelTable::writeBytes(ChannelRecord& record, std::string_view bytes) {
  if (record.device == ChannelDevice::Console) {
    // Unbuffered: the bytes reach standard output before the call returns.
    system_.consoleWrite(bytesOf(bytes));
    return {};
  }
  std::size_t done = 0;
  while (done < bytes.size()) {
    if (record.position == kBlockSize) {
      const Channel channel = record.number;
      if (auto s = writeOut(record); !s) return s;
      const std::string_view rest = bytes.substr(done);
      if (rest.size() >= kBlockSize) {
        auto written = files_.write(record.handle, bytesOf(rest));
        if (!written) return failWith(errorCodeOf(DosCall::Transfer, written.error()));
        if (*written < rest.size()) {
          (void)files_.close(record.handle);
          freeRecord(channel);
          return failWith(ErrorCode::DiskFull);
        }
        return {};
      }
    }
    // As many bytes as the buffer has room for, stored unchanged.
    const std::size_t count = std::min(kBlockSize - record.position, bytes.size() - done);
    std::memcpy(record.buffer.data() + record.position, bytes.data() + done, count);
    record.position = static_cast<std::uint16_t>(record.position + count);
    done += count;
  }
  return {};
}

Status ChannelTable::writeOut(ChannelRecord& record) {
  if (record.truncatePending) {
    // A refused cut is made again at the next write-out, so that no old
    // bytes can stay behind the new ones.
    auto cut = files_.write(record.handle, {});
    if (!cut) return failWith(errorCodeOf(DosCall::Transfer, cut.error()));
    record.truncatePending = false;
  }
  if (record.position == 0) return {};
  const std::size_t held = record.position;
  auto written = files_.write(record.handle, std::span(record.buffer.data(), held));
  if (!written) return failWith(errorCodeOf(DosCall::Transfer, written.error()));
  record.position = 0;
  if (*written < held) {
    // What fitted stays in the file; the channel is finished with.
    (void)files_.close(record.handle);
    freeRecord(record.number);
    return failWith(ErrorCode::DiskFull);
  }
  return {};
}

}  // namespace queldar::channels
