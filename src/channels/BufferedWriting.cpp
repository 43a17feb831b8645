// Writing to output channels. Disk files get their bytes in 512-byte blocks
// as the buffer fills, so "Disk full" surfaces only in the call whose byte
// meets a full buffer, or at the close that writes out the rest. A run of
// lines written at once reaches the same calls by arithmetic.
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

Status ChannelTable::writeLine(Channel channel, std::string_view text) {
  auto open = openRecord(channel);
  if (!open) return std::unexpected(open.error());
  ChannelRecord& record = **open;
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
      if (auto s = writeOut(record); !s) return s;
      const std::span<const std::uint8_t> rest = bytesOf(bytes.substr(done));
      if (rest.size() >= kBlockSize) {
        auto taken = handOut(record, rest);
        if (!taken) return std::unexpected(taken.error());
        if (*taken < rest.size()) return failWith(ErrorCode::DiskFull);
        return {};
      }
    }
    // As many bytes as the buffer has room for, stored unchanged.
    const std::size_t count = std::min(kBlockSize - record.position, bytes.size() - done);
    std::memcpy(record.buffer.get() + record.position, bytes.data() + done, count);
    record.position += count;
    done += count;
  }
  return {};
}

std::expected<void, RunFailure> ChannelTable::writeRun(Channel channel,
                                                       std::span<const std::uint8_t> lines) {
  auto open = openRecord(channel);
  if (!open) return std::unexpected(RunFailure{open.error(), 0});
  ChannelRecord& record = **open;
  if (record.direction != Direction::Output || record.device != ChannelDevice::DiskFile)
    return std::unexpected(RunFailure{ErrorCode::BadFileMode, 0});
  const std::size_t held = record.position;
  // Until a byte meets a full buffer, the bytes go in.
  if (held + lines.size() <= kBlockSize) {
    std::memcpy(record.buffer.get() + held, lines.data(), lines.size());
    record.position = held + lines.size();
    return {};
  }
  // The lines' write calls would write out, in turn, every block that fills
  // and hold the bytes of the block they end in. Here the block whose start
  // the buffer holds goes out from the buffer, the rest straight from the
  // lines, and the last block's bytes stay held.
  const std::size_t last = (held + lines.size() - 1) % kBlockSize + 1;
  const std::size_t first = kBlockSize - held;
  if (held > 0) {
    std::memcpy(record.buffer.get() + held, lines.data(), first);
    record.position = kBlockSize;
    // The byte after the block is the one whose write call writes it out.
    if (auto out = writeOut(record); !out) return std::unexpected(RunFailure{out.error(), first});
  }
  const std::size_t from = held > 0 ? first : 0;
  const std::span<const std::uint8_t> blocks = lines.subspan(from, lines.size() - last - from);
  if (!blocks.empty()) {
    auto taken = handOut(record, blocks);
    if (!taken) {
      // As the write-out of the first of the blocks: the buffer holds it.
      std::memcpy(record.buffer.get(), blocks.data(), kBlockSize);
      record.position = kBlockSize;
      return std::unexpected(RunFailure{taken.error(), from + kBlockSize});
    }
    // As the write-out of the block that the disk stopped in: the channel
    // is closed, and the file holds what the disk took.
    if (*taken < blocks.size())
      return std::unexpected(
          RunFailure{ErrorCode::DiskFull, from + (*taken / kBlockSize + 1) * kBlockSize});
  }
  std::memcpy(record.buffer.get(), lines.data() + lines.size() - last, last);
  record.position = last;
  return {};
}

Status ChannelTable::writeOut(ChannelRecord& record) {
  const std::size_t held = record.position;
  auto taken = handOut(record, std::span(record.buffer.get(), held));
  if (!taken) return std::unexpected(taken.error());
  // What fitted stays in the file; the channel is finished with.
  if (*taken < held) return failWith(ErrorCode::DiskFull);
  record.position = 0;
  return {};
}

Result<std::size_t> ChannelTable::handOut(ChannelRecord& record,
                                          std::span<const std::uint8_t> bytes) {
  if (record.truncatePending) {
    // A refused cut is made again at the next write-out, so that no old
    // bytes can stay behind the new ones.
    auto cut = files_.write(record.handle, {});
    if (!cut) return failWith(errorCodeOf(DosCall::Transfer, cut.error()));
    record.truncatePending = false;
  }
  if (bytes.empty()) return 0;
  auto written = files_.write(record.handle, bytes);
  if (!written) return failWith(errorCodeOf(DosCall::Transfer, written.error()));
  if (*written < bytes.size()) {
    (void)files_.close(record.handle);
    freeRecord(record.number);
  }
  return *written;
}

}  // namespace queldar::channels
