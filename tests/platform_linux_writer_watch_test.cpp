// A writer of the directory file on real files: another process that holds
// it open for writing, opens it while it is copied, or writes it meanwhile
// stops its replacement, and its bytes stay in the file under the directory
// file's name; a reader does not.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <string>

#include "platform/LinuxWriterWatch.h"
#include "platform_linux_fixture.h"
#include "platform_linux_host_calls.h"

namespace queldar::platform {
namespace {

using Seen = refusal::Writer::Seen;
using Clock = std::chrono::steady_clock;

// Another program with the file open: a child process that opens it (for
// writing, or reading), waiting as a board program's open does for a lease
// to go, says so, and when told writes its bytes at the start of the file
// (or reads it), closes it and ends.
class OtherProgram {
 public:
  OtherProgram(const std::filesystem::path& path, bool writing, std::string bytes = "9999") {
    if (::pipe(ready_) != 0 || ::pipe(go_) != 0) std::abort();
    pid_ = ::fork();
    if (pid_ == 0) {
      const int fd = ::open(path.c_str(), writing ? O_RDWR : O_RDONLY);
      char byte = fd >= 0 ? 'o' : 'x';
      (void)!::write(ready_[1], &byte, 1);
      (void)!::read(go_[0], &byte, 1);
      if (writing) {
        (void)!::pwrite(fd, bytes.data(), bytes.size(), 0);
      } else {
        char buffer[64] = {};
        const ssize_t got = ::pread(fd, buffer, sizeof buffer, 0);
        (void)!::write(ready_[1], buffer, got > 0 ? static_cast<std::size_t>(got) : 0);
      }
      ::close(fd);
      ::_exit(0);
    }
  }
  ~OtherProgram() { finish(); }

  pid_t pid() const { return pid_; }
  // Waits until its open returned; whether it opened the file.
  bool opened() {
    char byte = 0;
    return ::read(ready_[0], &byte, 1) == 1 && byte == 'o';
  }
  // Lets it write (or read) and close, and waits for its end; what a reader read.
  std::string finish() {
    if (pid_ <= 0) return {};
    (void)!::write(go_[1], "g", 1);
    ::close(go_[1]);
    std::string read;
    char buffer[64];
    ::close(ready_[1]);
    for (ssize_t got; (got = ::read(ready_[0], buffer, sizeof buffer)) > 0;)
      read.append(buffer, got);
    ::waitpid(pid_, nullptr, 0);
    ::close(ready_[0]);
    ::close(go_[0]);
    pid_ = -1;
    return read;
  }

 private:
  int ready_[2] = {-1, -1};
  int go_[2] = {-1, -1};
  pid_t pid_ = -1;
};

// This process's name, as the process table gives it to the child too.
std::string ownProgram() {
  std::ifstream in("/proc/self/comm");
  std::string name;
  std::getline(in, name);
  return name;
}

class WriterWatchTest : public LinuxServicesTest {
 protected:
  void SetUp() override {
    LinuxServicesTest::SetUp();
    writeHost("files.dir", "old directory\r\n");
    fd_ = ::open(host("files.dir").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd_, 0);
  }
  void TearDown() override {
    ::close(fd_);
    LinuxServicesTest::TearDown();
  }
  int fd_ = -1;
};

TEST_F(WriterWatchTest, NoWriterIsMetWhileNoneWritesAndAMoveIsNoWrite) {
  WriterWatch watch(fd_);
  EXPECT_TRUE(watch.leased());
  // Readers do not break a read lease.
  OtherProgram reader(host("files.dir"), false);
  ASSERT_TRUE(reader.opened());
  EXPECT_EQ(watch.writer(false), std::nullopt);
  ASSERT_EQ(::rename(host("files.dir").c_str(), host("moved.dir").c_str()), 0);
  EXPECT_EQ(watch.writer(true), std::nullopt);
  EXPECT_EQ(reader.finish(), "old directory\r\n");
}

TEST_F(WriterWatchTest, AWriterThatHoldsTheFileIsNamedAndOneDoneBeforeTheCheckIsNot) {
  {
    OtherProgram writer(host("files.dir"), true);
    ASSERT_TRUE(writer.opened());
    WriterWatch watch(fd_);
    EXPECT_FALSE(watch.leased());
    EXPECT_EQ(
        watch.writer(false),
        (refusal::Writer{Seen::HeldOpen, static_cast<std::uint32_t>(writer.pid()), ownProgram()}));
  }
  // Held open at the start, closed unwritten before the move: nothing to lose.
  OtherProgram idle(host("files.dir"), true, "");
  ASSERT_TRUE(idle.opened());
  WriterWatch watch(fd_);
  idle.finish();
  EXPECT_EQ(watch.writer(false), std::nullopt);
  EXPECT_TRUE(watch.leased());
}

// The lease's signal lets the lease go at once: the writer's open waits for
// no run, and the run goes on.
TEST_F(WriterWatchTest, AWriterThatOpensMeanwhileGoesOnAtOnceAndIsMet) {
  WriterWatch watch(fd_);
  ASSERT_TRUE(watch.leased());
  const auto start = Clock::now();
  OtherProgram writer(host("files.dir"), true);
  ASSERT_TRUE(writer.opened());
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(5));
  EXPECT_EQ(
      watch.writer(false),
      (refusal::Writer{Seen::Opened, static_cast<std::uint32_t>(writer.pid()), ownProgram()}));
  writer.finish();
  EXPECT_EQ(readHost(host("files.dir")), "9999directory\r\n");
}

// Where the host gives no lease (another user's file, a file system
// without leases), a write since the start is still seen by what it changed.
TEST_F(WriterWatchTest, WithoutALeaseAChangeIsMet) {
  HostCallRecorder recorder;
  recorder.failWhen([](const RecordedCall& call) {
    return call.name == "fcntl" && call.numbers.size() > 1 && call.numbers[1] == F_SETLEASE ? EACCES
                                                                                            : 0;
  });
  struct Case {
    const char* name;
    bool write;
    bool moved;
    bool met;
  };
  for (const Case& c :
       {Case{"untouched", false, false, false}, Case{"moved", false, true, false},
        Case{"written", true, false, true}, Case{"written, then moved", true, true, true}}) {
    SCOPED_TRACE(c.name);
    writeHost("files.dir", "old directory\r\n");
    const int fd = ::open(host("files.dir").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    WriterWatch watch(fd);
    ::close(fd);
    EXPECT_FALSE(watch.leased());
    if (c.write) {
      OtherProgram writer(host("files.dir"), true, "12");
      ASSERT_TRUE(writer.opened());
      writer.finish();
    }
    if (c.moved) {
      ASSERT_EQ(::rename(host("files.dir").c_str(), host("moved.dir").c_str()), 0);
      ASSERT_EQ(::rename(host("moved.dir").c_str(), host("files.dir").c_str()), 0);
    }
    const auto met = watch.writer(c.moved);
    EXPECT_EQ(met.has_value(), c.met);
    if (met) {
      EXPECT_EQ(met->seen, Seen::Changed);
    }
  }
}

class WriterReplacement : public LinuxServicesTest {
 protected:
  void SetUp() override {
    LinuxServicesTest::SetUp();
    writeHost("files.dir", "old directory\r\n");
  }
  // The copy's reading of the directory file, shared, as a run reads it.
  void copy() {
    auto handle = dos_->open(dosPath("FILES.DIR"), ReadAccess | DenyNoneSharing);
    ASSERT_TRUE(handle);
    std::uint8_t buffer[64];
    ASSERT_TRUE(dos_->read(*handle, buffer));
    ASSERT_TRUE(dos_->close(*handle));
  }
  ReplacementResult replace() {
    return dos_->replace(dosPath("FILES.DIR"), dosPath("QVD$$$$$.$$0"), std::nullopt);
  }
  const ReplacementFailure inUse{ReplacementHalf::Removal, {AccessDenied, SharingViolation}};
};

TEST_F(WriterReplacement, AWriterThatHoldsTheDirectoryFileStopsItsReplacement) {
  OtherProgram writer(host("files.dir"), true);
  ASSERT_TRUE(writer.opened());
  copy();
  makeTemporary("new directory\r\n");
  const ReplacementResult replaced = replace();
  EXPECT_EQ(replaced, std::unexpected(inUse));
  // The writer travels with the refusal, named as it was met.
  const auto pid = static_cast<std::uint32_t>(writer.pid());
  writer.finish();
  ASSERT_FALSE(replaced);
  EXPECT_EQ(replaced.error().failure.reason,
            RefusalReason(refusal::Writer{Seen::HeldOpen, pid, ownProgram()}));
  EXPECT_EQ(readHost(host("files.dir")), "9999directory\r\n");
  EXPECT_EQ(readHost(host("QVD$$$$$.$$0")), "new directory\r\n");
}

// A writer whose open reached the old file just before the move writes into
// it after the move: the move is undone, and its bytes are under the
// directory file's name.
// Kept as the backup, the old file takes the backup's name only after that
// look: the earlier backup stays as it was.
TEST_F(WriterReplacement, AWriterThatReachesTheOldFileAtTheMoveFindsItBackInPlace) {
  for (const bool backup : {false, true}) {
    SCOPED_TRACE(backup ? "with a backup" : "without a backup");
    writeHost("files.dir", "old directory\r\n");
    writeHost("files.bak", "earlier directory\r\n");
    copy();
    makeTemporary("new directory\r\n");
    HostCallRecorder recorder;
    bool wrote = false;
    recorder.failWhen([&](const RecordedCall& call) {
      if (call.name == "renameat2" && !wrote) {
        wrote = true;
        OtherProgram writer(host("files.dir"), true);
        EXPECT_TRUE(writer.opened());
        writer.finish();
      }
      return 0;
    });
    const auto kept = backup ? std::optional(dosPath("FILES.BAK")) : std::nullopt;
    EXPECT_EQ(dos_->replace(dosPath("FILES.DIR"), dosPath("QVD$$$$$.$$0"), kept),
              std::unexpected(inUse));
    EXPECT_TRUE(wrote);
    EXPECT_EQ(readHost(host("files.dir")), "9999directory\r\n");
    EXPECT_EQ(readHost(host("QVD$$$$$.$$0")), "new directory\r\n");
    EXPECT_EQ(readHost(host("files.bak")), "earlier directory\r\n");
  }
}

// A directory file reached through a link: the watched move replaces the
// link, as a rename would, and leaves nothing under the temporary name.
TEST_F(WriterReplacement, AWatchedMoveOverALinkReplacesTheLink) {
  std::filesystem::rename(host("files.dir"), host("real.dir"));
  std::filesystem::create_symlink("real.dir", host("files.dir"));
  copy();
  makeTemporary("new directory\r\n");
  ASSERT_TRUE(replace());
  EXPECT_FALSE(std::filesystem::is_symlink(host("files.dir")));
  EXPECT_EQ(readHost(host("files.dir")), "new directory\r\n");
  EXPECT_EQ(readHost(host("real.dir")), "old directory\r\n");
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(host("QVD$$$$$.$$0"))));
}

// A reader keeps the version it opened; the replacement goes on, and the
// old file's name is gone with it.
TEST_F(WriterReplacement, AReaderDoesNotStopTheReplacement) {
  OtherProgram reader(host("files.dir"), false);
  ASSERT_TRUE(reader.opened());
  copy();
  makeTemporary("new directory\r\n");
  ASSERT_TRUE(replace());
  EXPECT_EQ(reader.finish(), "old directory\r\n");
  EXPECT_EQ(readHost(host("files.dir")), "new directory\r\n");
  EXPECT_FALSE(std::filesystem::exists(host("QVD$$$$$.$$0")));
  EXPECT_EQ(dos_->wouldRefuse(dosPath("FILES.DIR"), FileUse::Remove), std::nullopt);
}

}  // namespace
}  // namespace queldar::platform
