/*
 * Opens, looks up and closes the numbered channels, each held as a record in a table indexed by
 * channel number, where an empty slot means a closed channel. An open checks its arguments,
 * resolves the name, then either sets up the console or opens a disk file. A disk file's record
 * enters the table only once the file is open, and a failure after that undoes both. Closing an
 * output file goes through writeOut, which may itself free the record.
 */
#include "channels/ChannelTable.h"

#include <new>

#include "channels/DosErrorMapping.h"
#include "channels/NameRules.h"

namespace queldar::channels {

namespace {

std::uint8_t modeByteOf(OpenMode mode) {
  switch (mode) {
    case OpenMode::Input: return platform::ReadAccess | platform::CompatibilitySharing;
    case OpenMode::Output: return platform::WriteAccess | platform::CompatibilitySharing;
    case OpenMode::SharedInput: return platform::ReadAccess | platform::DenyNoneSharing;
  }
  return platform::ReadAccess;
}

Direction directionOf(OpenMode mode) {
  // Only the low byte tells the direction: SharedInput, 0x4001, gives 1 and so counts as input.
  return (static_cast<std::uint16_t>(mode) & 0xFF) == 2 ? Direction::Output : Direction::Input;
}

bool hasAccessOrSharingBits(OpenMode mode) { return (static_cast<std::uint16_t>(mode) >> 8) != 0; }

}  // namespace

ChannelTable::ChannelTable(platform::DosServices dos) : files_(dos.files), system_(dos.system) {}

ChannelTable::~ChannelTable() = default;

bool ChannelTable::isOpen(Channel channel) const { return record(channel) != nullptr; }

const ChannelRecord* ChannelTable::record(Channel channel) const {
  if (channel < 0 || channel > 255) return nullptr;
  return records_[static_cast<std::size_t>(channel)].get();
}

void ChannelTable::freeRecord(Channel channel) {
  records_[static_cast<std::size_t>(channel)].reset();
}

Status ChannelTable::openChannel(std::string_view name, Channel channel, OpenMode mode,
                                 std::size_t readBlock) {
  // Cleared before the first check, so an open refused early cannot show the reason of a previous
  // one.
  refusal_.reset();
  if (channel < 0 || channel > 255) return failWith(ErrorCode::BadFileNameOrNumber);
  if (hasAccessOrSharingBits(mode) && files_.version().major < 3)
    return failWith(ErrorCode::FeatureUnavailable);
  if (name.empty()) return failWith(ErrorCode::BadFileNameOrNumber);

  const bool device = isDeviceName(name);
  std::string path;
  if (!device) {
    auto full = channels::fullPathOf(files_, name);
    if (!full) return std::unexpected(full.error());
    if (full->pattern) return failWith(ErrorCode::BadFileName);
    path = std::move(full->path);
  }
  // Zero passes the range check above and is refused only here, so a fault in the name is told
  // first: a pattern on channel 0 gives BadFileName.
  if (channel == 0) return failWith(ErrorCode::BadFileNameOrNumber);
  if (isOpen(channel)) return failWith(ErrorCode::FileAlreadyOpen);

  const Direction direction = directionOf(mode);
  auto makeRecord = [&]() -> Result<ChannelRecord*> {
    auto& slot = records_[static_cast<std::size_t>(channel)];
    slot.reset(new (std::nothrow) ChannelRecord);
    if (!slot) return failWith(ErrorCode::OutOfMemory);
    slot->number = channel;
    slot->direction = direction;
    return slot.get();
  };

  if (device) {
    // The console is the only device the program opens.
    if (!isConsoleName(name)) return failWith(ErrorCode::DeviceUnavailable);
    // The console record gets no buffer, since writeBytes sends its bytes straight out.
    if (direction != Direction::Output) return failWith(ErrorCode::BadFileMode);
    auto made = makeRecord();
    if (!made) return std::unexpected(made.error());
    (*made)->device = ChannelDevice::Console;
    return {};
  }

  // Each channel buffers on its own, so a file may be open on several
  // channels only when none of them writes it.
  for (const auto& other : records_) {
    // Full paths are compared, not the names as given.
    if (!other || other->device != ChannelDevice::DiskFile || other->path != path) continue;
    if (direction == Direction::Output || other->direction == Direction::Output)
      return failWith(ErrorCode::FileAlreadyOpen);
  }

  auto handle = files_.open(path, modeByteOf(mode));
  if (!handle && direction == Direction::Output && !handle.error().critical() &&
      handle.error().code == platform::FileNotFound) {
    // A missing output file is created, then opened like an existing one so
    // that it gets the sharing mode asked for.
    auto created = files_.create(path, 0);
    if (!created) {
      refusal_ = created.error().reason;
      return failWith(errorCodeOf(
          files_.version().major < 3 ? DosCall::CreateOnDos2 : DosCall::Create, created.error()));
    }
    if (auto closed = files_.close(*created); !closed)
      return failWith(errorCodeOf(DosCall::Transfer, closed.error()));
    // The result replaces the first refusal, so the check below judges this second open. If the
    // file is missing again, OpenOutput maps that to TooManyFiles.
    handle = files_.open(path, modeByteOf(mode));
  }
  if (!handle) {
    refusal_ = handle.error().reason;
    return failWith(errorCodeOf(
        direction == Direction::Input ? DosCall::OpenInput : DosCall::OpenOutput, handle.error()));
  }

  auto made = makeRecord();
  if (made) {
    // The buffer is the record's: without memory for it there is none.
    const std::size_t size = direction == Direction::Input ? readBlock : kBlockSize;
    (*made)->buffer.reset(new (std::nothrow) std::uint8_t[size]);
    (*made)->capacity = size;
    // Turning `made` into a failure leads into the branch below, which closes the file handle.
    if (!(*made)->buffer) {
      freeRecord(channel);
      made = failWith(ErrorCode::OutOfMemory);
    }
  }
  if (!made) {
    (void)files_.close(*handle);
    return std::unexpected(made.error());
  }
  ChannelRecord& record = **made;
  record.device = ChannelDevice::DiskFile;
  record.handle = *handle;
  // The open leaves the old bytes in place. Closing without having written anything still cuts the
  // file to nothing, because writeOut makes the cut before it looks at the number of bytes held.
  record.truncatePending = direction == Direction::Output;
  record.path = std::move(path);
  return {};
}

Status ChannelTable::closeRecord(Channel channel) {
  ChannelRecord* record = records_[static_cast<std::size_t>(channel)].get();
  if (!record) return {};
  Status result;
  if (record->device == ChannelDevice::DiskFile) {
    if (record->direction == Direction::Output) {
      // After a full disk `record` points to freed memory, so the check below reads the slot
      // instead. After other failures the record is still there, and the handle is closed and the
      // number freed all the same.
      result = writeOut(*record);
      // A full disk has already closed the file and freed the number.
      if (!records_[static_cast<std::size_t>(channel)]) return result;
    }
    auto closed = files_.close(record->handle);
    // A failed write-out takes precedence over a failed close.
    if (!closed && result) result = failWith(errorCodeOf(DosCall::Transfer, closed.error()));
  }
  freeRecord(channel);
  return result;
}

Status ChannelTable::closeChannel(Channel channel) {
  if (channel < 1 || channel > 255) return {};
  return closeRecord(channel);
}

Status ChannelTable::closeAllChannels() {
  Status first;
  for (Channel channel = 1; channel <= 255; ++channel) {
    auto closed = closeRecord(channel);
    // If channels 3 and 7 both fail, the failure of 3 is returned.
    if (!closed && first) first = closed;
  }
  return first;
}

}  // namespace queldar::channels
