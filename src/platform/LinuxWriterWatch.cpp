#include "platform/LinuxWriterWatch.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <functional>
#include <string>
#include <string_view>
#include <thread>

#include "platform/LinuxHostCalls.h"
#include "platform/LinuxPaths.h"

namespace queldar::platform {

namespace {

// A broken lease is told by a signal, chosen with F_SETSIG so that it names
// the descriptor. Its handler only lets the lease go, at once, so that the
// opener goes on; the run learns of it by asking the lease, which is gone.
// Calls it interrupts are restarted.
extern "C" void letLeaseGo(int, siginfo_t* info, void*) {
  if (info->si_code != POLL_MSG) return;
  const int saved = errno;
  (void)::fcntl(info->si_fd, F_SETLEASE, F_UNLCK);
  errno = saved;
}

constexpr int kLeaseSignal = SIGIO;

void handleLeaseSignal() {
  static const bool handled = [] {
    struct sigaction action {};
    action.sa_sigaction = letLeaseGo;
    action.sa_flags = SA_SIGINFO | SA_RESTART;
    sigemptyset(&action.sa_mask);
    return sigaction(kLeaseSignal, &action, nullptr) == 0;
  }();
  (void)handled;
}

constexpr int kAsksOfAHolder = 10;
constexpr std::chrono::milliseconds kBetweenAsks{10};

bool sameTime(const timespec& a, const timespec& b) {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

// What a file of /proc holds, up to `limit` bytes; none where it cannot be
// read (another user's process, one that has ended).
std::optional<std::string> procText(int folder, const char* path, std::size_t limit) {
  const Descriptor fd(hostCalls().openat(folder, path, O_RDONLY | O_CLOEXEC | O_NOCTTY, 0));
  if (!fd) return std::nullopt;
  std::string text;
  char buffer[4096];
  while (text.size() < limit) {
    const ssize_t got = hostCalls().read(fd.get(), buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return std::nullopt;
    if (got == 0) break;
    text.append(buffer, static_cast<std::size_t>(got));
  }
  return text;
}

bool allDigits(std::string_view text) {
  return !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
}

// The number after "key:" on a line of an fdinfo file, in `base`.
std::optional<unsigned long long> fdinfoField(std::string_view info, std::string_view key,
                                              int base) {
  for (std::size_t at = 0; at < info.size();) {
    std::size_t end = info.find('\n', at);
    if (end == std::string_view::npos) end = info.size();
    std::string_view line = info.substr(at, end - at);
    at = end + 1;
    if (!line.starts_with(key) || line.size() <= key.size() || line[key.size()] != ':') continue;
    const std::string number(line.substr(key.size() + 1));
    char* rest = nullptr;
    const unsigned long long value = std::strtoull(number.c_str(), &rest, base);
    if (rest == number.c_str()) return std::nullopt;
    return value;
  }
  return std::nullopt;
}

// The program's name as the process table gives it.
std::string programOf(int proc, std::string_view pid) {
  auto name = procText(proc, (std::string(pid) + "/comm").c_str(), 64);
  if (!name) return {};
  while (!name->empty() && name->back() == '\n') name->pop_back();
  return *name;
}

// The writer named: the process, where the run may see it, and its program.
refusal::Writer named(refusal::Writer::Seen seen, int proc, std::string_view pid) {
  return {seen, static_cast<std::uint32_t>(std::stoul(std::string(pid))), programOf(proc, pid)};
}

// A process holding the file open for writing, found among the descriptors
// of the processes the run may look into.
std::optional<refusal::Writer> holderOf(const struct stat& file, refusal::Writer::Seen seen) {
  const Descriptor proc(
      hostCalls().openat(AT_FDCWD, "/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0));
  if (!proc) return std::nullopt;
  const std::string self = std::to_string(::getpid());
  std::optional<refusal::Writer> found;
  forEachEntry(proc.get(), [&](std::string_view pid) {
    if (!allDigits(pid) || pid == self) return false;
    const std::string fdinfo = std::string(pid) + "/fdinfo";
    const Descriptor infos(
        hostCalls().openat(proc.get(), fdinfo.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0));
    if (!infos) return false;
    forEachEntry(infos.get(), [&](std::string_view fd) {
      auto info = procText(infos.get(), std::string(fd).c_str(), 4096);
      if (!info) return false;
      const auto flags = fdinfoField(*info, "flags", 8);
      const auto ino = fdinfoField(*info, "ino", 10);
      if (!flags || (*flags & O_ACCMODE) == O_RDONLY) return false;
      // The number alone is looked at first: only a descriptor of a file
      // with this number is followed to its file.
      if (ino && *ino != file.st_ino) return false;
      struct stat held;
      const std::string link = std::string(pid) + "/fd/" + std::string(fd);
      if (hostCalls().fstatat(proc.get(), link.c_str(), &held, 0) != 0 ||
          held.st_dev != file.st_dev || held.st_ino != file.st_ino)
        return false;
      found = named(seen, proc.get(), pid);
      return true;
    });
    return found.has_value();
  });
  return found;
}

// Takes a read lease; errno tells why not: EAGAIN while a descriptor of the
// file is open for writing, others where the host gives none.
bool takeReadLease(int fd) {
  handleLeaseSignal();
  if (hostCalls().fcntl(fd, F_SETSIG, kLeaseSignal) != 0) return false;
  return hostCalls().fcntl(fd, F_SETLEASE, F_RDLCK) == 0;
}

}  // namespace

WriterWatch::WriterWatch(int fd) : fd_(hostCalls().fcntl(fd, F_DUPFD_CLOEXEC, 0)) {
  if (!fd_ || hostCalls().fstat(fd_.get(), &start_) != 0) {
    fd_.reset();
    return;
  }
  leased_ = takeReadLease(fd_.get());
  // Refused while a descriptor of the file is open for writing: asked again
  // before the move, as its holder may be done by then.
  heldAtStart_ = !leased_ && errno == EAGAIN;
}

bool WriterWatch::watches(const struct stat& file) const {
  return fd_ && file.st_dev == start_.st_dev && file.st_ino == start_.st_ino;
}

std::optional<refusal::Writer> WriterWatch::writer(bool moved) {
  if (met_ || !fd_) return met_;
  using Seen = refusal::Writer::Seen;
  auto seen = [&](Seen how) {
    met_ = holderOf(start_, how).value_or(refusal::Writer{how, std::nullopt, {}});
  };
  if (heldAtStart_) {
    // A holder may be on its way out (another run that has just given the
    // file this name lets go of it at once): asked a few times, briefly.
    bool held = true;
    for (int ask = 0; held && ask < kAsksOfAHolder; ++ask) {
      if (ask > 0) std::this_thread::sleep_for(kBetweenAsks);
      leased_ = takeReadLease(fd_.get());
      held = !leased_ && errno == EAGAIN;
    }
    if (held) seen(Seen::HeldOpen);
    heldAtStart_ = false;
  }
  // A broken lease is gone, or answers the kind it is being broken to.
  if (!met_ && leased_ && hostCalls().fcntl(fd_.get(), F_GETLEASE, 0) != F_RDLCK)
    seen(Seen::Opened);
  // Whatever the lease tells, a change since the start is a writer's, one
  // that was done before the lease could be had among them.
  struct stat now;
  if (!met_ && (hostCalls().fstat(fd_.get(), &now) != 0 || now.st_size != start_.st_size ||
                !sameTime(now.st_mtim, start_.st_mtim) ||
                (!moved && !sameTime(now.st_ctim, start_.st_ctim))))
    met_ = refusal::Writer{Seen::Changed, std::nullopt, {}};
  if (met_) release();
  return met_;
}

void WriterWatch::release() {
  if (leased_ && fd_) (void)hostCalls().fcntl(fd_.get(), F_SETLEASE, F_UNLCK);
  leased_ = false;
  fd_.reset();
}

std::optional<refusal::Writer> heldForWriting(int fd) {
  const Descriptor probe(hostCalls().fcntl(fd, F_DUPFD_CLOEXEC, 0));
  struct stat file;
  if (!probe || hostCalls().fstat(probe.get(), &file) != 0) return std::nullopt;
  if (takeReadLease(probe.get())) {
    (void)hostCalls().fcntl(probe.get(), F_SETLEASE, F_UNLCK);
    return std::nullopt;
  }
  if (errno != EAGAIN) return std::nullopt;
  return holderOf(file, refusal::Writer::Seen::HeldOpen)
      .value_or(refusal::Writer{refusal::Writer::Seen::HeldOpen, std::nullopt, {}});
}

}  // namespace queldar::platform
