#include "platform/LinuxHostFile.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <limits>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>

#include "platform/LinuxErrors.h"
#include "platform/LinuxHostCalls.h"

namespace queldar::platform {

namespace {

// Writes are held back up to this much: Linux takes a large write into its
// page cache at much less cost per byte than the same bytes in 64 KB pieces.
constexpr std::size_t kWriteBehindBytes = 512 * 1024;
// A file is written as it comes until it holds this much.
constexpr off_t kSmallFileBytes = 64 * 1024;
// Space is reserved a piece at a time, each twice the one before up to the
// largest: a file of a megabyte or two costs one small piece, a large one a
// call every 16 MB, and a nearly full disk still takes a first piece.
constexpr off_t kFirstReserveBytes = 1024 * 1024;
constexpr off_t kLargestReserveBytes = 16 * 1024 * 1024;
// A file grows by this much between background syncs; a smaller one is only
// synced at its close.
constexpr off_t kBackgroundSyncBytes = 8 * 1024 * 1024;

std::unexpected<DosFailure> failureOf(DosFailure failure) { return std::unexpected(failure); }

// Bytes that were answered as taken and then could not be written: the
// device failed to write them.
DosFailure lostWrite() { return ioFailureOfErrno(EIO, true); }

// The first offset this process may not write, as the file-size limit sets it.
off_t fileSizeLimit() {
  constexpr off_t kNone = std::numeric_limits<off_t>::max();
  rlimit limit{};
  if (::getrlimit(RLIMIT_FSIZE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return kNone;
  return limit.rlim_cur > static_cast<rlim_t>(kNone) ? kNone : static_cast<off_t>(limit.rlim_cur);
}

}  // namespace

// Syncs the file's data in a thread of its own whenever enough new bytes
// were written, while the run goes on writing. The disk then has only the
// last few bytes left to take when the file is closed.
class LinuxHostFile::BackgroundSync {
 public:
  explicit BackgroundSync(int fd) : fd_(fd), thread_([this] { run(); }) {}
  BackgroundSync(const BackgroundSync&) = delete;
  BackgroundSync& operator=(const BackgroundSync&) = delete;
  ~BackgroundSync() { (void)stop(); }

  void syncUpTo(off_t end) {
    {
      std::lock_guard lock(mutex_);
      requested_ = end;
    }
    wake_.notify_one();
  }

  // Waits for a sync under way; answers the errno of the first sync that
  // failed, or 0.
  int stop() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    wake_.notify_one();
    if (thread_.joinable()) thread_.join();
    return error_;
  }

 private:
  void run() {
    off_t synced = 0;
    std::unique_lock lock(mutex_);
    for (;;) {
      wake_.wait(lock, [&] { return stopping_ || requested_ > synced; });
      // A request made before the stop is still served: its error must
      // reach the close.
      if (requested_ <= synced) return;
      const off_t upTo = requested_;
      lock.unlock();
      const int hostError = hostCalls().fdatasync(fd_) == 0 ? 0 : errno;
      lock.lock();
      // A file system that cannot sync is no failure, as at the close.
      if (hostError != 0 && !syncUnsupported(hostError) && error_ == 0) error_ = hostError;
      synced = upTo;
    }
  }

  int fd_;
  std::mutex mutex_;
  std::condition_variable wake_;
  off_t requested_ = 0;
  bool stopping_ = false;
  int error_ = 0;
  std::thread thread_;  // last: everything it uses is made before it starts
};

LinuxHostFile::LinuxHostFile(int fd, bool writable)
    : fd_(fd), writable_(writable), reservePiece_(kFirstReserveBytes) {
  if (writable_) nextBackgroundSync_ = kBackgroundSyncBytes;
}

LinuxHostFile::LinuxHostFile(LinuxHostFile&&) noexcept = default;
LinuxHostFile& LinuxHostFile::operator=(LinuxHostFile&&) noexcept = default;
LinuxHostFile::~LinuxHostFile() = default;

DosResult<std::size_t> LinuxHostFile::read(std::span<std::uint8_t> buffer) {
  if (writable_) {
    // A file open for writing is read directly, after what it holds back.
    writeHeld();
    if (deferred_) return failureOf(*deferred_);
    auto got = readDirect(buffer);
    if (got) position_ += static_cast<off_t>(*got);
    return got;
  }
  // The channels read in blocks of their own: straight into their buffer.
  return readDirect(buffer);
}

DosResult<std::size_t> LinuxHostFile::write(std::span<const std::uint8_t> bytes) {
  if (deferred_) return failureOf(*deferred_);
  if (bytes.empty()) {
    writeHeld();
    if (deferred_) return failureOf(*deferred_);
    // With nothing held back, the file stands where the next byte goes.
    const off_t at = position_;
    // A cut at the start of a file that is empty by now, with no space
    // reserved, changes nothing; it still counts as a change to make durable.
    struct stat status;
    const bool changesNothing =
        at == 0 && !spareReserved_ && hostCalls().fstat(fd_, &status) == 0 && status.st_size == 0;
    if (!changesNothing && hostCalls().ftruncate(fd_, at) != 0)
      return failureOf(ioFailureOfErrno(errno, true));
    written_ = true;
    // The cut gave back the space reserved behind it.
    reservedTo_ = std::min(reservedTo_, at);
    reservedFrom_ = std::min(reservedFrom_, reservedTo_);
    return 0;
  }
  if (bufferEnd_ + bytes.size() > kWriteBehindBytes) {
    writeHeld();
    if (deferred_) return failureOf(*deferred_);
  }
  const off_t end = position_ + static_cast<off_t>(bytes.size());
  const bool reserved = reservedFrom_ <= position_ && end <= reservedTo_;
  // Held back only where the disk already promised the space, so that the
  // write cannot fail later for a full disk or the file-size limit.
  if (bytes.size() <= kWriteBehindBytes && (reserved || reserve(bytes.size())) && haveBuffer()) {
    std::memcpy(buffer_.get() + bufferEnd_, bytes.data(), bytes.size());
    bufferEnd_ += bytes.size();
    position_ = end;
    written_ = true;
    return bytes.size();
  }
  writeHeld();
  if (deferred_) return failureOf(*deferred_);
  return writeDirect(bytes);
}

bool LinuxHostFile::haveBuffer() {
  // Without memory for it the file is used directly, with the same answers.
  if (!buffer_) buffer_.reset(new (std::nothrow) std::uint8_t[kWriteBehindBytes]);
  return buffer_ != nullptr;
}

DosResult<std::size_t> LinuxHostFile::readDirect(std::span<std::uint8_t> buffer) {
  for (;;) {
    const ssize_t got = hostCalls().read(fd_, buffer.data(), buffer.size());
    if (got >= 0) return static_cast<std::size_t>(got);
    if (errno == EINTR) continue;
    if (errno == EBADF) return dosFailure(AccessDenied);
    return failureOf(ioFailureOfErrno(errno, false));
  }
}

bool LinuxHostFile::reserve(std::size_t count) {
  // A small file is written as it comes: reserving and giving back the
  // space would cost more than the writes it saves.
  if (reservationRefused_ || position_ < kSmallFileBytes) return false;
  // Read once: the limit a file is written under does not change.
  if (sizeLimit_ < 0) sizeLimit_ = fileSizeLimit();
  const off_t limit = sizeLimit_;
  const off_t needed = position_ + static_cast<off_t>(count);
  if (needed > limit) {
    // Near the limit every write goes to the file as it comes, so that the
    // one that meets the limit is taken short exactly there.
    reservationRefused_ = true;
    return false;
  }
  const bool extending = reservedFrom_ <= position_ && position_ <= reservedTo_;
  const off_t from = extending ? reservedTo_ : position_;
  const off_t to = std::min(std::max(needed, position_ + reservePiece_), limit);
  reservePiece_ = std::min(2 * reservePiece_, kLargestReserveBytes);
  spareReserved_ = true;
  if (hostCalls().fallocate(fd_, FALLOC_FL_KEEP_SIZE, from, to - from) != 0) {
    // No room for a whole piece (or no such service here): from now on
    // every write goes to the file as it comes and is judged by the disk.
    reservationRefused_ = true;
    return false;
  }
  if (!extending) reservedFrom_ = from;
  reservedTo_ = to;
  return true;
}

DosResult<std::size_t> LinuxHostFile::writeDirect(std::span<const std::uint8_t> bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t put = hostCalls().write(fd_, bytes.data() + done, bytes.size() - done);
    if (put > 0) {
      done += static_cast<std::size_t>(put);
      continue;
    }
    if (put < 0 && errno == EINTR) continue;
    // A full disk, a quota or a file-size limit: the disk took what it took.
    if (put == 0 || done > 0 || writeTakesShort(errno)) break;
    return failureOf(ioFailureOfErrno(errno, true));
  }
  if (done > 0) written_ = true;
  position_ += static_cast<off_t>(done);
  syncInBackground();
  return done;
}

void LinuxHostFile::writeHeld() {
  if (!writable_ || bufferEnd_ == 0) return;
  std::size_t done = 0;
  while (done < bufferEnd_) {
    const ssize_t put = hostCalls().write(fd_, buffer_.get() + done, bufferEnd_ - done);
    if (put > 0) {
      done += static_cast<std::size_t>(put);
      continue;
    }
    if (put < 0 && errno == EINTR) continue;
    if (!deferred_) deferred_ = lostWrite();
    break;
  }
  bufferEnd_ = 0;
  syncInBackground();
}

void LinuxHostFile::syncInBackground() {
  if (position_ < nextBackgroundSync_) return;
  nextBackgroundSync_ = position_ + kBackgroundSyncBytes;
  if (!backgroundSync_ && !backgroundSyncTried_) {
    backgroundSyncTried_ = true;
    try {
      backgroundSync_ = std::make_unique<BackgroundSync>(fd_);
    } catch (const std::system_error&) {
      // No thread to be had: the close syncs everything, as it always may.
    } catch (const std::bad_alloc&) {
    }
  }
  if (backgroundSync_) backgroundSync_->syncUpTo(position_);
}

DosResult<std::uint64_t> LinuxHostFile::length() {
  if (writable_) {
    writeHeld();
    if (deferred_) return failureOf(*deferred_);
  }
  struct stat status;
  if (hostCalls().fstat(fd_, &status) != 0) return failureOf(dosFailureOfErrno(errno));
  const auto bytes = static_cast<std::uint64_t>(status.st_size);
  if (bytes > std::numeric_limits<std::uint32_t>::max()) return DosFileServices::kLengthBeyondDos;
  return bytes;
}

DosResult<std::uint32_t> LinuxHostFile::seek(std::int32_t offset, SeekOrigin origin) {
  if (writable_) {
    writeHeld();
    if (deferred_) return failureOf(*deferred_);
  }
  const int whence = origin == SeekOrigin::Start     ? SEEK_SET
                     : origin == SeekOrigin::Current ? SEEK_CUR
                                                     : SEEK_END;
  const off_t at = hostCalls().lseek(fd_, offset, whence);
  if (at < 0) return failureOf(dosFailureOfErrno(errno));
  if (writable_) position_ = at;
  if (at > static_cast<off_t>(std::numeric_limits<std::uint32_t>::max()))
    return dosFailure(InvalidFunction);
  return static_cast<std::uint32_t>(at);
}

std::optional<DosFailure> LinuxHostFile::finish() {
  if (!writable_) return std::nullopt;
  writeHeld();
  std::optional<DosFailure> failure = deferred_;
  if (backgroundSync_) {
    // An error a background sync met may not be told again by the last one.
    const int hostError = backgroundSync_->stop();
    backgroundSync_.reset();
    if (hostError != 0 && !failure) failure = ioFailureOfErrno(hostError, true);
  }
  if (spareReserved_) {
    // Cutting the file at its own length frees what was reserved beyond it.
    struct stat status;
    if (hostCalls().fstat(fd_, &status) == 0) {
      // A cut that fails leaves the reservation, and nothing else, behind.
      [[maybe_unused]] const int cut = hostCalls().ftruncate(fd_, status.st_size);
    }
  }
  // The bytes written must be on the disk before the caller goes on to
  // delete what they replace. A file this handle never changed needs no sync.
  if ((written_ || spareReserved_) && hostCalls().fsync(fd_) != 0 && !syncUnsupported(errno) &&
      !failure)
    failure = ioFailureOfErrno(errno, true);
  return failure;
}

}  // namespace queldar::platform
