// Reads and writes of the Linux host on real files: what is held back never
// shows. Every write is answered as a direct write would
// be answered, at a file-size limit and on a full file system too, and the
// file keeps exactly the bytes answered as taken.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "platform/LinuxFileServices.h"

namespace queldar::platform {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t kBlock = 512;

// Bytes that differ from block to block, so that a block out of place shows.
std::string pattern(std::size_t size) {
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 131 + i / 509) & 0xFF);
  return bytes;
}

std::span<const std::uint8_t> bytesOf(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

std::string readHost(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// A scratch directory that is also the working directory while a test runs.
class HostTransfers : public ::testing::Test {
 protected:
  void SetUp() override {
    oldCwd_ = fs::current_path();
    char name[] = "/tmp/qtXXXXXX";
    ASSERT_NE(::mkdtemp(name), nullptr);
    root_ = name;
    fs::current_path(root_);
  }
  void TearDown() override {
    fs::current_path(oldCwd_);
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }

  // Writes `bytes` in blocks as the channel layer does, and answers how
  // many bytes each write was said to take.
  static std::vector<std::size_t> writeInBlocks(DosFileServices& dos, FileHandle handle,
                                                std::string_view bytes) {
    std::vector<std::size_t> taken;
    for (std::size_t at = 0; at < bytes.size(); at += kBlock) {
      auto written = dos.write(handle, bytesOf(bytes.substr(at, kBlock)));
      taken.push_back(written ? *written : static_cast<std::size_t>(-1));
    }
    return taken;
  }

  // What direct writes of the same blocks take when the file may hold no
  // more than `room` bytes.
  static std::vector<std::size_t> directAnswers(std::size_t size, std::size_t room) {
    std::vector<std::size_t> taken;
    for (std::size_t at = 0; at < size; at += kBlock) {
      const std::size_t block = std::min(kBlock, size - at);
      taken.push_back(at >= room ? 0 : std::min(block, room - at));
    }
    return taken;
  }

  fs::path oldCwd_;
  fs::path root_;
};

TEST_F(HostTransfers, ReadsKeepEveryPositionTheFileWouldHave) {
  const std::string bytes = pattern(2300 * 1024 + 77);
  std::ofstream(root_ / "big.dir", std::ios::binary) << bytes;
  auto dos = makeLinuxFileServices();
  const std::string path = "C:\\" + *dos->currentDirectory(2) + "\\BIG.DIR";
  // Reads of a block, of more, and of sizes in turn.
  const std::vector<std::vector<std::size_t>> requests = {
      {kBlock}, {64 * 1024}, {1024 * 1024}, {kBlock, 100 * 1000, 3, 1024 * 1024}};
  std::vector<std::uint8_t> block(1024 * 1024);
  for (const std::vector<std::size_t>& sizes : requests) {
    SCOPED_TRACE(testing::Message()
                 << "reads of " << sizes.front() << " bytes, " << sizes.size() << " sizes in turn");
    auto handle = dos->open(path, ReadAccess | DenyNoneSharing);
    ASSERT_TRUE(handle);
    std::string read;
    for (std::size_t n = 0;; ++n) {
      // Measuring the file, as the channel layer does, leaves reading where it was.
      if (n % 7 == 5) {
        auto here = dos->seek(*handle, 0, SeekOrigin::Current);
        ASSERT_TRUE(here);
        EXPECT_EQ(*here, read.size());
        auto end = dos->seek(*handle, 0, SeekOrigin::End);
        ASSERT_TRUE(end);
        EXPECT_EQ(*end, bytes.size());
        ASSERT_TRUE(dos->seek(*handle, static_cast<std::int32_t>(*here), SeekOrigin::Start));
      }
      const std::size_t size = sizes[n % sizes.size()];
      auto got = dos->read(*handle, std::span(block.data(), size));
      ASSERT_TRUE(got);
      if (*got == 0) break;
      EXPECT_EQ(*got, std::min(size, bytes.size() - read.size()));
      read.append(reinterpret_cast<const char*>(block.data()), *got);
    }
    EXPECT_EQ(read, bytes);
    EXPECT_TRUE(dos->close(*handle));
  }

  auto handle = dos->open(path, ReadAccess | DenyNoneSharing);
  ASSERT_TRUE(handle);
  // A seek back from where the reading stands reads the same bytes again.
  ASSERT_TRUE(dos->seek(*handle, 1000, SeekOrigin::Start));
  ASSERT_TRUE(dos->read(*handle, std::span(block.data(), kBlock)));
  auto back = dos->seek(*handle, -12, SeekOrigin::Current);
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, 1000 + kBlock - 12);
  auto again = dos->read(*handle, std::span(block.data(), 12));
  ASSERT_TRUE(again);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(block.data()), 12), bytes.substr(1500, 12));
  EXPECT_TRUE(dos->close(*handle));
}

TEST_F(HostTransfers, HeldBackBytesShowInLengthCutAndClose) {
  // Long enough that reserved space and background syncs both come in.
  const std::string bytes = pattern(20 * 1024 * 1024 + 300);
  auto dos = makeLinuxFileServices();
  const std::string path = "C:\\" + *dos->currentDirectory(2) + "\\QVD$$$$$.$$0";
  auto handle = dos->create(path, 0);
  ASSERT_TRUE(handle);
  const std::size_t half = bytes.size() / 2;
  for (std::size_t taken : writeInBlocks(*dos, *handle, std::string_view(bytes).substr(0, half)))
    ASSERT_NE(taken, static_cast<std::size_t>(-1));
  auto end = dos->seek(*handle, 0, SeekOrigin::End);
  ASSERT_TRUE(end);
  EXPECT_EQ(*end, half);
  for (std::size_t taken : writeInBlocks(*dos, *handle, std::string_view(bytes).substr(half)))
    ASSERT_NE(taken, static_cast<std::size_t>(-1));
  ASSERT_TRUE(dos->close(*handle));
  const fs::path file = root_ / "QVD$$$$$.$$0";
  EXPECT_EQ(readHost(file), bytes);
  // No reserved space is left behind the end of the file.
  struct stat status;
  ASSERT_EQ(::stat(file.c_str(), &status), 0);
  EXPECT_LE(static_cast<std::size_t>(status.st_blocks) * 512, bytes.size() + 64 * 1024);

  // Cut back after bytes held back: the file ends at the cut.
  handle = dos->open(path, WriteAccess);
  ASSERT_TRUE(handle);
  ASSERT_TRUE(dos->seek(*handle, 0, SeekOrigin::End));
  writeInBlocks(*dos, *handle, pattern(300 * 1024));
  ASSERT_TRUE(dos->seek(*handle, 4000, SeekOrigin::Start));
  auto cut = dos->write(*handle, {});
  ASSERT_TRUE(cut);
  end = dos->seek(*handle, 0, SeekOrigin::End);
  ASSERT_TRUE(end);
  EXPECT_EQ(*end, 4000u);
  ASSERT_TRUE(dos->close(*handle));
  EXPECT_EQ(readHost(file), bytes.substr(0, 4000));
  ASSERT_EQ(::stat(file.c_str(), &status), 0);
  EXPECT_LE(status.st_blocks * 512, 64 * 1024);
}

// Runs `body` in a child process (so that a limit set there stays there)
// and answers what it wrote to its pipe.
std::string inChild(const std::function<std::string()>& body) {
  int pipeEnds[2];
  if (::pipe(pipeEnds) != 0) return "no pipe";
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(pipeEnds[0]);
    const std::string report = body();
    (void)!::write(pipeEnds[1], report.data(), report.size());
    ::_exit(0);
  }
  ::close(pipeEnds[1]);
  std::string report;
  char buffer[256];
  for (ssize_t got; (got = ::read(pipeEnds[0], buffer, sizeof buffer)) > 0;)
    report.append(buffer, static_cast<std::size_t>(got));
  ::close(pipeEnds[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  return report;
}

std::string describe(const std::vector<std::size_t>& taken, const std::vector<std::size_t>& want) {
  for (std::size_t i = 0; i < want.size(); ++i) {
    if (i >= taken.size() || taken[i] != want[i])
      return "write " + std::to_string(i) + " took " +
             (i < taken.size() ? std::to_string(taken[i]) : "nothing") + ", a direct write " +
             std::to_string(want[i]);
  }
  return "";
}

TEST_F(HostTransfers, AFileSizeLimitIsMetByTheWriteThatReachesIt) {
  // Limits below and above where space starts to be reserved, and off the
  // block size.
  for (const std::size_t limit :
       {std::size_t{1024}, std::size_t{40 * 1024 + 100}, std::size_t{3 * 1024 * 1024 + 333},
        std::size_t{9 * 1024 * 1024 + 7}}) {
    SCOPED_TRACE(testing::Message() << "limit " << limit);
    const std::string bytes = pattern(limit + 5000);
    const std::string problem = inChild([&] {
      const rlimit size{limit, limit};
      if (::setrlimit(RLIMIT_FSIZE, &size) != 0) return std::string("no limit");
      auto dos = makeLinuxFileServices();
      auto handle = dos->create("C:\\" + *dos->currentDirectory(2) + "\\LIMITED.TMP", 0);
      if (!handle) return std::string("no file");
      const std::string wrong =
          describe(writeInBlocks(*dos, *handle, bytes), directAnswers(bytes.size(), limit));
      if (!dos->close(*handle)) return "close failed; " + wrong;
      return wrong;
    });
    EXPECT_EQ(problem, "");
    EXPECT_EQ(readHost(root_ / "LIMITED.TMP"), bytes.substr(0, limit));
  }
}

// A file system of a few megabytes of its own, where the process may mount
// one; the test is skipped elsewhere.
class FullFileSystem : public HostTransfers {
 protected:
  void SetUp() override {
    HostTransfers::SetUp();
    mounted_ = root_ / "small";
    fs::create_directory(mounted_);
  }
  void TearDown() override {
    if (isMounted_) ::umount2(mounted_.c_str(), MNT_DETACH);
    HostTransfers::TearDown();
  }
  bool mountFresh(const char* size) {
    if (isMounted_) ::umount2(mounted_.c_str(), MNT_DETACH);
    isMounted_ = ::mount("tmpfs", mounted_.c_str(), "tmpfs", 0, size) == 0;
    return isMounted_;
  }

  fs::path mounted_;
  bool isMounted_ = false;
};

TEST_F(FullFileSystem, AFullDiskIsMetByTheWriteThatFindsItFull) {
  for (const char* size : {"size=300k", "size=3m", "size=12m"}) {
    SCOPED_TRACE(size);
    const std::string bytes = pattern(16 * 1024 * 1024);
    // What the file system takes from plain writes of the same blocks.
    if (!mountFresh(size)) GTEST_SKIP() << "cannot mount a file system here";
    std::size_t room = 0;
    {
      const std::string plain = (mounted_ / "plain").string();
      const int fd = ::open(plain.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      ASSERT_GE(fd, 0);
      for (std::size_t at = 0; at < bytes.size(); at += kBlock) {
        const ssize_t put = ::write(fd, bytes.data() + at, kBlock);
        if (put <= 0) break;
        room += static_cast<std::size_t>(put);
        if (put < static_cast<ssize_t>(kBlock)) break;
      }
      ::close(fd);
    }
    ASSERT_GT(room, 0u);
    ASSERT_LT(room, bytes.size());

    ASSERT_TRUE(mountFresh(size));
    auto dos = makeLinuxFileServices();
    const std::string path = "C:\\" + *dos->currentDirectory(2) + "\\SMALL\\QVD$$$$$.$$0";
    auto handle = dos->create(path, 0);
    ASSERT_TRUE(handle);
    EXPECT_EQ(describe(writeInBlocks(*dos, *handle, bytes), directAnswers(bytes.size(), room)), "");
    ASSERT_TRUE(dos->close(*handle));
    EXPECT_EQ(readHost(mounted_ / "QVD$$$$$.$$0"), bytes.substr(0, room));
  }
}

}  // namespace
}  // namespace queldar::platform
