// The numbered text channels: the table of open channels and every operation
// the program performs on files and the console through them.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "channels/ErrorCode.h"
#include "channels/LineRules.h"
#include "channels/NameRules.h"
#include "platform/DosServices.h"

namespace queldar::channels {

// A channel number. Valid numbers are 1 to 255; the type is wider so that a
// number out of range can be refused rather than wrapped.
using Channel = int;

// A disk channel's buffer: files are read and written in blocks of this size.
inline constexpr std::size_t kBlockSize = 512;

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
  // Input: position is the next byte to hand out and filled the bytes the
  // last read brought in. Output: position is the number of bytes held.
  std::array<std::uint8_t, kBlockSize> buffer{};
  std::uint16_t position = 0;
  std::uint16_t filled = 0;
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

  Status openChannel(std::string_view name, Channel channel, OpenMode mode);
  Result<std::string> readLine(Channel channel);
  // The same line without a copy where none is needed: a line that the
  // rules gather in one piece from the channel's buffer is answered where
  // it lies, any other is read into `copy`, whose memory is kept from line
  // to line. The answer stays valid until the next read from the channel;
  // end tests leave it.
  //
  // This, atEnd, writeLine and openRecord are inline: the copy of the
  // directory file calls them for every line.
  [[gnu::always_inline]] Result<std::string_view> readLineInPlace(Channel channel,
                                                                  std::string& copy) {
    auto open = openRecord(channel);
    if (!open) return std::unexpected(open.error());
    ChannelRecord& record = **open;
    // At the end of the data or at a Ctrl-Z the rules gather no line here.
    if (record.direction == Direction::Input) {
      // A byte must stay behind the line's end, so that an end test has no
      // block to read into the buffer the line lies in.
      LineGathering gathering;
      const auto piece = gathering.gather(record.buffer, record.position, record.filled);
      if (piece.then == LineGathering::Then::LineEnds &&
          record.position + piece.taken < record.filled) {
        const std::string_view line(
            reinterpret_cast<const char*>(record.buffer.data() + record.position), piece.kept);
        record.position = static_cast<std::uint16_t>(record.position + piece.taken);
        return line;
      }
    }
    if (auto read = readLine(channel, copy); !read) return std::unexpected(read.error());
    return copy;
  }
  Result<bool> atEnd(Channel channel) {
    auto open = openRecord(channel);
    if (!open) return std::unexpected(open.error());
    ChannelRecord& record = **open;
    if (record.direction != Direction::Input) return failWith(ErrorCode::BadFileMode);
    if (byteInBuffer(record)) return false;
    auto ahead = lookAhead(record);
    if (!ahead) return std::unexpected(ahead.error());
    return !*ahead;
  }
  Result<std::int32_t> fileLength(Channel channel);
  Status writeText(Channel channel, std::string_view text);
  Status writeLine(Channel channel, std::string_view text) {
    auto open = openRecord(channel);
    if (!open) return std::unexpected(open.error());
    ChannelRecord& record = **open;
    // A line that fits into a disk file's buffer makes no platform call: it
    // goes in whole.
    if (record.direction == Direction::Output && record.device == ChannelDevice::DiskFile &&
        record.position + text.size() + kLineEnd.size() <= kBlockSize) {
      std::memcpy(record.buffer.data() + record.position, text.data(), text.size());
      std::memcpy(record.buffer.data() + record.position + text.size(), kLineEnd.data(),
                  kLineEnd.size());
      record.position = static_cast<std::uint16_t>(record.position + text.size() + kLineEnd.size());
      return {};
    }
    return writeLineByBytes(record, text);
  }
  // A channel that is not open is no failure.
  Status closeChannel(Channel channel);
  // Closes every open channel, going on past failures; answers the first.
  Status closeAllChannels();
  Status deleteFile(std::string_view name);
  Status renameFile(std::string_view oldName, std::string_view newName);
  // Puts the file `replacement` in the place of the file `target` in one
  // step. The target is found and refused as deleteFile finds and refuses
  // it (but no pattern), the replacement named as renameFile names it.
  Status replaceFile(std::string_view target, std::string_view replacement);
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

  // The full path that a name stands for, by the name rules.
  Result<FullPath> fullPathOf(std::string_view name) { return channels::fullPathOf(files_, name); }

  bool isOpen(Channel channel) const;
  // The record of an open channel, or nullptr.
  const ChannelRecord* record(Channel channel) const;

 private:
  // readLine into `line`, whose memory is kept from line to line.
  Status readLine(Channel channel, std::string& line);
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
  // writeLine for the console, a wrong direction and a line that does not
  // fit into the buffer: through writeBytes, as writeText.
  Status writeLineByBytes(ChannelRecord& record, std::string_view text);
  Status writeBytes(ChannelRecord& record, std::string_view bytes);
  Status writeOut(ChannelRecord& record);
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
};

}  // namespace queldar::channels
