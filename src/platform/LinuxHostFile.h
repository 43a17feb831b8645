// The transfers of one open host file: reads straight from the file, writes
// into disk space reserved beforehand held back and written in large pieces,
// so that every answer is still the one a direct write would give.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>

#include "platform/DosServices.h"

namespace queldar::platform {

class LinuxHostFile {
 public:
  // Takes no ownership of `fd`, which was just opened: its position is the
  // start of the file. Whoever opened it closes it after finish().
  LinuxHostFile(int fd, bool writable);
  LinuxHostFile(LinuxHostFile&&) noexcept;
  LinuxHostFile& operator=(LinuxHostFile&&) noexcept;
  ~LinuxHostFile();

  int fd() const { return fd_; }
  bool writable() const { return writable_; }

  DosResult<std::size_t> read(std::span<std::uint8_t> buffer);
  // Answers how many bytes the file took, as a direct write would: short at
  // a full disk or the file-size limit. No bytes: cuts the file there.
  DosResult<std::size_t> write(std::span<const std::uint8_t> bytes);
  DosResult<std::uint32_t> seek(std::int32_t offset, SeekOrigin origin);
  // The file's length, from its status, after what is held back.
  DosResult<std::uint64_t> length();
  // A change made to the file outside these transfers, to be made durable.
  void noteChanged() { written_ = true; }
  // Before the close: writes what is held, gives back reserved space that
  // was not used and, when anything was written, makes it durable.
  std::optional<DosFailure> finish();

 private:
  class BackgroundSync;

  // Writes what is held back; a failure stays to be answered by the next
  // write or by finish(), since those bytes were already answered as taken.
  void writeHeld();
  // The write-behind buffer, or false when there is no memory.
  bool haveBuffer();
  DosResult<std::size_t> readDirect(std::span<std::uint8_t> buffer);
  // Space on the disk for [position_, position_ + count), or false.
  bool reserve(std::size_t count);
  DosResult<std::size_t> writeDirect(std::span<const std::uint8_t> bytes);
  // Lets the disk make the bytes written so far durable while the run goes
  // on, so that the sync at the close has little left to wait for.
  void syncInBackground();

  int fd_;
  bool writable_;
  std::unique_ptr<std::uint8_t[]> buffer_;  // writing: held back
  std::size_t bufferEnd_ = 0;               // writing: bytes held
  off_t position_ = 0;                      // writing: where the next byte goes
  off_t reservedFrom_ = 0;                  // writing: space reserved for [from, to)
  off_t reservedTo_ = 0;
  off_t reservePiece_;            // writing: the size of the next reservation
  off_t sizeLimit_ = -1;          // writing: the file-size limit, once read
  off_t nextBackgroundSync_ = 0;  // writing: where the next background sync is due
  bool reservationRefused_ = false;
  bool spareReserved_ = false;  // space may be held beyond the file's end
  bool written_ = false;        // this handle changed the file
  std::optional<DosFailure> deferred_;
  std::unique_ptr<BackgroundSync> backgroundSync_;
  bool backgroundSyncTried_ = false;
};

}  // namespace queldar::platform
