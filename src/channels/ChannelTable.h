// The numbered text channels: the table of open channels and every operation
// the program performs on files and the console through them.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "channels/ErrorCode.h"
#include "channels/LineRules.h"
#include "channels/LineScan.h"
#include "channels/NameRules.h"
#include "platform/DosServices.h"

namespace queldar::channels {

// A channel number. Valid numbers are 1 to 255; the type is wider so that a
// number out of range can be refused rather than wrapped.
using Channel = int;

// An output disk channel's buffer: its file is written in blocks of this
// size, a block when a byte meets a full buffer.
inline constexpr std::size_t kBlockSize = 512;
// An input disk channel's buffer: its file is read in blocks of this size,
// and lines are scanned where they lie in them. Measured on whole runs:
// larger blocks cost no less at 100 MB, and more at 1 MB (the pages of a
// larger buffer are each touched once).
inline constexpr std::size_t kReadBlockSize = 256 * 1024;
// The block of an input channel that reads a few short lines, or none.
inline constexpr std::size_t kShortReadBlockSize = 1024;

// The longest line that writeRun takes: with its line end it is shorter
// than a block, so that its write call never sends a remainder of a block
// or more straight to the file.
inline constexpr std::size_t kLongestRunLine = kBlockSize - kLineEnd.size() - 1;

// The lines from `from` on that lie whole in `bytes` and that a run may
// take, up to the first to look at or not to be taken so (LineScan.h).
inline PassedLines passRunLines(std::span<const std::uint8_t> bytes, std::size_t from,
                                LookAtFirst first) {
  return passWholeLines(bytes, from, first, kLongestRunLine);
}
// The length of the line at `from`, when a run may take it; else
// kNoWholeLine.
inline std::size_t runLineLength(std::span<const std::uint8_t> bytes, std::size_t from) {
  const std::size_t end = wholeLineEnd(bytes, from);
  if (end == kNoWholeLine || end - from > kLongestRunLine) return kNoWholeLine;
  return end - from;
}

// Where writing a run of lines at once stopped: the write call of the line
// that holds byte `at` of the run failed with `code`, as that line's own
// writeLine would have, and left the channel as that call would have.
struct RunFailure {
  ErrorCode code;
  std::size_t at;
};

// Low byte: the direction. High byte: explicit access (low nibble) and the
// DOS sharing mode (high nibble).
enum class OpenMode : std::uint16_t {
  Input = 0x0001,
  Output = 0x0002,
  SharedInput = 0x4001,  // input, deny none: others may read and write meanwhile
};

enum class ChannelDevice { DiskFile, Console };
enum class Direction : std::uint8_t { Input = 1, Output = 2 };

struct ChannelRecord {
  Channel number = 0;
  ChannelDevice device = ChannelDevice::DiskFile;
  Direction direction = Direction::Input;
  platform::FileHandle handle = 0;
  // Input: the block last read (of `capacity` bytes), position the next byte to
  // hand out, filled the bytes the read brought in, and blockAt where the
  // block begins in the file. Output: the bytes held (kBlockSize), position
  // their number.
  std::unique_ptr<std::uint8_t[]> buffer;
  std::size_t capacity = 0;
  std::size_t position = 0;
  std::size_t filled = 0;
  std::uint64_t blockAt = 0;
  bool exhausted = false;
  // Input: bytes other than Ctrl-Z follow the Ctrl-Z met. That Ctrl-Z is no
  // end-of-file mark, and every later read and end test fails.
  bool bytesAfterEndMark = false;
  // An output file keeps its old bytes until the first write-out cuts it.
  bool truncatePending = false;
  std::uint8_t width = 255;  // unlimited: no line end is ever inserted
  std::string path;          // full DOS path of a disk file
};

class ChannelTable {
 public:
  explicit ChannelTable(platform::DosServices dos);
  ChannelTable(const ChannelTable&) = delete;
  ChannelTable& operator=(const ChannelTable&) = delete;
  // Frees records without writing out; the run closes its channels itself.
  ~ChannelTable();

  // An input channel reads blocks of `readBlock` bytes.
  Status openChannel(std::string_view name, Channel channel, OpenMode mode,
                     std::size_t readBlock = kReadBlockSize);
  Result<std::string> readLine(Channel channel);
  // The same into `line`, whose memory is kept from line to line.
  Status readLine(Channel channel, std::string& line);
  // The bytes of an input channel's block still to be taken, where they
  // lie, for a reader that takes whole lines there (LineScan.h) without
  // gathering them, then tells how many it took. None at the end of the
  // block or of the data; bytes behind a Ctrl-Z are never among them.
  std::span<const std::uint8_t> bytesInPlace(Channel channel) const {
    const ChannelRecord* open = record(channel);
    if (!open || open->direction != Direction::Input || open->device != ChannelDevice::DiskFile ||
        open->exhausted || open->bytesAfterEndMark)
      return {};
    return {open->buffer.get() + open->position, open->filled - open->position};
  }
  // Takes the first `count` of those bytes.
  void takeInPlace(Channel channel, std::size_t count) {
    ChannelRecord& open = *records_[static_cast<std::size_t>(channel)];
    open.position += count;
  }
  Result<bool> atEnd(Channel channel);
  // Where in the file the Ctrl-Z stands that the channel's reading refused,
  // for the bytes behind it; nothing if it met none.
  std::optional<std::uint64_t> refusedEndMark(Channel channel) const;
  Result<std::int32_t> fileLength(Channel channel);
  Status writeText(Channel channel, std::string_view text);
  Status writeLine(Channel channel, std::string_view text);
  // Lines that lie together, each ending with CR LF and none longer than
  // kLongestRunLine, written as a writeLine of each in turn would write them
  // (the same write-outs, at the same calls, and the same failures with the
  // file as they leave it), but in at most two platform writes.
  std::expected<void, RunFailure> writeRun(Channel channel, std::span<const std::uint8_t> lines);
  // A channel that is not open is no failure.
  Status closeChannel(Channel channel);
  // Closes every open channel, going on past failures; answers the first.
  Status closeAllChannels();
  // Puts the file `replacement` in the place of the file `target` in one
  // step. The target is found as a search finds it (but no pattern, and no
  // file open on a channel) and refused as a delete of it would be; the
  // replacement is refused as a rename of it would be. With a `backup`
  // name, in the target's folder, the old file takes it in the same step.
  Status replaceFile(std::string_view target, std::string_view replacement,
                     std::optional<std::string_view> backup = std::nullopt);
  // The host's rule by which it refuses (or would refuse) the one file a
  // name stands for to be used so; none when it would not refuse it, or
  // refuses it for no rule of its own.
  Result<std::optional<platform::RefusalReason>> refusalReason(std::string_view name,
                                                               platform::FileUse use);
  // The host's command line that does `command` to the files the names
  // stand for (`target` for a move); none where the host has no place for
  // them.
  Result<std::optional<std::string>> hostCommand(platform::HostCommand command,
                                                 std::string_view name,
                                                 std::string_view target = {});

  // The host's own path of the one file a name stands for; none where the
  // host has no place for it.
  Result<std::optional<std::string>> hostPath(std::string_view name);

  // When the one file a name stands for was last written, as a directory
  // search tells it; none where the search finds no such file.
  Result<std::optional<platform::DosStamp>> writtenAt(std::string_view name);

  // The full path that a name stands for, by the name rules.
  Result<FullPath> fullPathOf(std::string_view name) { return channels::fullPathOf(files_, name); }

  // The host's rule behind the last refused open or replacement, as the
  // host told it with the refusal; none when it told none. Each open and
  // each replacement asks afresh.
  const std::optional<platform::RefusalReason>& refusal() const { return refusal_; }
  // Whether the last replacement was refused for the name that would keep
  // the old file, rather than for the file or the one put in its place.
  bool refusedBackup() const { return refusedBackup_; }

  bool isOpen(Channel channel) const;
  // The record of an open channel, or nullptr.
  const ChannelRecord* record(Channel channel) const;

 private:
  // A byte lies in the buffer to be taken next. A channel that met bytes
  // behind a Ctrl-Z stands at that Ctrl-Z.
  static bool byteInBuffer(const ChannelRecord& record) {
    return !record.exhausted && record.position < record.filled &&
           !isEndMark(record.buffer[record.position]);
  }
  // Whether the data hold another byte where none lies in the buffer:
  // reads the next block, or looks behind a Ctrl-Z; takes nothing. Bytes
  // other than Ctrl-Z behind a Ctrl-Z fail it, from then on.
  Result<bool> lookAhead(ChannelRecord& record);
  // Reads the next block into the buffer, or marks the end of the data.
  Status fillBuffer(ChannelRecord& record);
  // Whether nothing but Ctrl-Z follows the Ctrl-Z at the record's position.
  Result<bool> onlyCtrlZFollows(ChannelRecord& record);
  Status writeBytes(ChannelRecord& record, std::string_view bytes);
  Status writeOut(ChannelRecord& record);
  // Hands bytes of a write-out to the file, the cut of an output file's old
  // bytes first. Answers how many the file took: fewer than given is a full
  // disk, and the channel is then closed and its record freed.
  Result<std::size_t> handOut(ChannelRecord& record, std::span<const std::uint8_t> bytes);
  Status closeRecord(Channel channel);
  Result<ChannelRecord*> openRecord(Channel channel) {
    if (channel < 1 || channel > 255 || !records_[static_cast<std::size_t>(channel)])
      return failWith(ErrorCode::BadFileNameOrNumber);
    return records_[static_cast<std::size_t>(channel)].get();
  }
  void freeRecord(Channel channel);

  platform::DosFileServices& files_;
  // The console channel writes here.
  platform::DosSystemServices& system_;
  std::array<std::unique_ptr<ChannelRecord>, 256> records_;
  std::optional<platform::RefusalReason> refusal_;
  bool refusedBackup_ = false;
};

}  // namespace queldar::channels
