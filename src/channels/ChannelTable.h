// The numbered text channels: the table of open channels and every operation
// the program performs on files and the console through them.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "channels/ErrorCode.h"
#include "channels/NameRules.h"
#include "channels/StopBytes.h"
#include "platform/DosServices.h"

namespace queldar::channels {

// A channel number. Valid numbers are 1 to 255; the type is wider so that a
// number out of range can be refused rather than wrapped.
using Channel = int;

// Low byte: the direction. High byte: explicit access (low nibble) and the
// DOS sharing mode (high nibble).
enum class OpenMode : std::uint16_t {
  Input = 0x0001,
  Output = 0x0002,
  SharedInput = 0x4001,  // input, deny none: others may read and write meanwhile
};

enum class ChannelDevice { DiskFile, Console };
enum class Direction : std::uint8_t { Input = 1, Output = 2 };

inline constexpr std::string_view kLineEnd = "\r\n";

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
  // end-of-file mark, and every later take fails.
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
  // The same line without a copy where none is needed: a line that lies
  // whole in the channel's buffer is answered where it lies, any other is
  // read into `room`, whose memory is kept from line to line. The answer
  // stays valid until the next read from the channel; end tests leave it.
  // Inline, like atEnd and writeLine: the copy of the directory file reads
  // every line so.
  Result<std::string_view> readLineInPlace(Channel channel, std::string& room) {
    auto open = openRecord(channel);
    if (!open) return std::unexpected(open.error());
    ChannelRecord& record = **open;
    if (record.direction == Direction::Input && !record.exhausted && !record.bytesAfterEndMark) {
      // Ordinary bytes up to a CR, and the byte after the CR in the buffer
      // too: then the line and its end are known without reading on. That
      // byte is no Ctrl-Z, which would need the blocks after it, and at
      // least one byte stays behind, so that an end test has no block to
      // read.
      const std::size_t from = record.position;
      const std::size_t stop = nextStop(record.buffer, from, record.filled);
      if (stop + 2 < record.filled && record.buffer[stop] == kCarriageReturn &&
          record.buffer[stop + 1] != kCtrlZ) {
        record.position =
            static_cast<std::uint16_t>(stop + (record.buffer[stop + 1] == kLineFeed ? 2 : 1));
        return std::string_view(reinterpret_cast<const char*>(record.buffer.data() + from),
                                stop - from);
      }
    }
    return readLineIntoRoom(channel, room);
  }
  // Inline, like writeLine: the copy of the directory file asks it for
  // every line.
  Result<bool> atEnd(Channel channel) {
    auto open = openRecord(channel);
    if (!open) return std::unexpected(open.error());
    ChannelRecord& record = **open;
    if (record.direction != Direction::Input) return failWith(ErrorCode::BadFileMode);
    // A byte in the buffer is looked at where it lies: taking it and putting
    // it back would leave everything as it is. A Ctrl-Z is taken, for what
    // follows it.
    if (!record.exhausted && record.position < record.filled &&
        record.buffer[record.position] != kCtrlZ)
      return false;
    std::uint8_t byte = 0;
    auto taken = takeByte(record, byte);
    if (!taken) return std::unexpected(taken.error());
    if (*taken == Take::None) return true;
    putBack(record);
    return false;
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
    return writeLineOnward(record, text);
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
  // Whether the one file a name stands for has the read-only attribute.
  Result<bool> isReadOnly(std::string_view name);

  // The full path that a name stands for, by the name rules.
  Result<FullPath> fullPathOf(std::string_view name) { return channels::fullPathOf(files_, name); }

  bool isOpen(Channel channel) const;
  // The record of an open channel, or nullptr.
  const ChannelRecord* record(Channel channel) const;

 private:
  enum class Take { Byte, None };
  // readLine into `line`, whose room is kept from line to line.
  Status readLine(Channel channel, std::string& line);
  // readLineInPlace for a line that does not lie whole in the buffer.
  Result<std::string_view> readLineIntoRoom(Channel channel, std::string& room);
  Result<Take> takeByte(ChannelRecord& record, std::uint8_t& byte);
  // Reads the next block into the buffer, or marks the end of the data.
  Status fillBuffer(ChannelRecord& record);
  // The Ctrl-Z at the record's position: the end of the data, or a failure
  // when other bytes follow it.
  Result<Take> meetCtrlZ(ChannelRecord& record);
  // Whether nothing but Ctrl-Z follows the Ctrl-Z at the record's position.
  Result<bool> onlyCtrlZFollows(ChannelRecord& record);
  static void putBack(ChannelRecord& record);
  // The pieces of a line, each taking what its rule says belongs to the line.
  static Status addByte(std::string& line, std::uint8_t byte);
  // Ordinary bytes lying in the buffer, in one piece.
  static Status addRun(ChannelRecord& record, std::string& line);
  // After a CR: an LF that follows belongs to the line end, any other byte
  // to the next line.
  Status endLineAtCarriageReturn(ChannelRecord& record);
  // After an LF: more LFs and a CR that directly follows them.
  Status addLineFeeds(ChannelRecord& record, std::string& line);
  // writeLine for the console, a wrong direction and a line that does not
  // fit into the buffer.
  Status writeLineOnward(ChannelRecord& record, std::string_view text);
  Status writeBytes(ChannelRecord& record, std::string_view bytes);
  Status writeOut(ChannelRecord& record);
  Status closeRecord(Channel channel);
  // Inline: every line read and written looks its channel up.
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
