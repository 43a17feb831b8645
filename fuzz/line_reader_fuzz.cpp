// Feeds arbitrary file bytes through the channel layer's line reading,
// gathered and taken in place, with reads that bring in pieces of a size the
// input chooses, and checks every line against a plain reading of the same
// rules over the whole byte string, so that block boundaries and put-back
// bytes cannot change a line or the place where reading fails; measuring the file midway changes
// nothing, and the lines written back through an output channel, one by one and in runs, arrive
// whole.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <source_location>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "channels/ChannelTable.h"
#include "channels/LineScan.h"
#include "fake/FakeDos.h"
#include "reading_model.h"

using queldar::channels::ChannelTable;
using queldar::channels::ErrorCode;
using queldar::channels::kLongestRunLine;
using queldar::channels::LookAtFirst;
using queldar::channels::OpenMode;
using queldar::channels::PassedLines;
using queldar::channels::passWholeLines;
using queldar::channels::ScanKernel;
using queldar::channels::wholeLineEnd;
using queldar::fuzz::plainReading;
using queldar::fuzz::Reading;

namespace {

using queldar::platform::DosResult;
using queldar::platform::FileHandle;

// The in-memory DOS with its reads given in pieces of at most `piece`
// bytes, so that the channel's blocks end anywhere in the bytes.
class PieceReads final : public queldar::platform::DosFileServices {
 public:
  PieceReads(queldar::fake::FakeDos& dos, std::size_t piece) : dos_(dos), piece_(piece) {}

  DosResult<std::size_t> read(FileHandle handle, std::span<std::uint8_t> buffer) override {
    return dos_.read(handle, buffer.first(std::min(buffer.size(), piece_)));
  }
  queldar::platform::DosVersion version() override { return dos_.version(); }
  std::uint8_t currentDrive() override { return dos_.currentDrive(); }
  bool driveExists(std::uint8_t drive) override { return dos_.driveExists(drive); }
  DosResult<std::string> currentDirectory(std::uint8_t drive) override {
    return dos_.currentDirectory(drive);
  }
  DosResult<FileHandle> open(const std::string& path, std::uint8_t modeByte) override {
    return dos_.open(path, modeByte);
  }
  DosResult<FileHandle> create(const std::string& path, std::uint8_t attributes) override {
    return dos_.create(path, attributes);
  }
  DosResult<void> close(FileHandle handle) override { return dos_.close(handle); }
  DosResult<std::size_t> write(FileHandle handle, std::span<const std::uint8_t> bytes) override {
    return dos_.write(handle, bytes);
  }
  DosResult<std::uint32_t> seek(FileHandle handle, std::int32_t offset,
                                queldar::platform::SeekOrigin origin) override {
    return dos_.seek(handle, offset, origin);
  }
  queldar::platform::ReplacementResult replace(const std::string& target,
                                               const std::string& replacement,
                                               const std::optional<std::string>& backup) override {
    return dos_.replace(target, replacement, backup);
  }
  std::optional<queldar::platform::HostRefusal> wouldRefuseBackup(
      const std::string& target, const std::string& backup) override {
    return dos_.wouldRefuseBackup(target, backup);
  }
  std::optional<queldar::platform::HostRefusal> wouldRefuse(
      const std::string& path, queldar::platform::FileUse use) override {
    return dos_.wouldRefuse(path, use);
  }
  std::optional<std::string> commandLine(queldar::platform::HostCommand command,
                                         const std::string& path,
                                         const std::string& target) override {
    return dos_.commandLine(command, path, target);
  }
  std::optional<std::string> hostPath(const std::string& path) override {
    return dos_.hostPath(path);
  }
  DosResult<queldar::platform::FoundFile> findFirst(const std::string& pattern,
                                                    std::uint8_t attributes) override {
    return dos_.findFirst(pattern, attributes);
  }
  DosResult<queldar::platform::FoundFile> findNext() override { return dos_.findNext(); }

 private:
  queldar::fake::FakeDos& dos_;
  std::size_t piece_;
};

// Names the check that failed before the fuzzer reports the crash.
void check(bool condition, std::source_location where = std::source_location::current()) {
  if (condition) return;
  std::fprintf(stderr, "check failed at %s:%u\n", where.file_name(), where.line());
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The first byte sets how many bytes a read brings in at most.
  if (size == 0) return 0;
  const std::size_t piece = 1 + 4 * std::size_t{data[0]};
  const std::string_view bytes(reinterpret_cast<const char*>(data + 1), size - 1);
  queldar::fake::FakeDos dos;
  dos.addFile("C:\\FILES.DIR", bytes);
  PieceReads pieces(dos, piece);
  ChannelTable channels(queldar::platform::DosServices(pieces, dos));
  check(channels.openChannel("FILES.DIR", 1, OpenMode::SharedInput).has_value());
  // Every line read is written back through a second channel, as the copy
  // pass does.
  check(channels.openChannel("COPY.TXT", 4, OpenMode::Output).has_value());

  const Reading expected = plainReading(bytes);
  // The bytes whose lines the pass looks at, as the copy's list name and
  // held lines have them.
  const LookAtFirst lookAt{'A', ' '};
  std::string copy;
  std::size_t index = 0;
  // Where the reading fails, it fails for the reason the model gives.
  auto failedAsExpected = [&](ErrorCode error) {
    check(index == expected.lines.size());
    if (error == ErrorCode::IllegalFunctionCall) return check(expected.tooLong);
    check(error == ErrorCode::BadFileMode && expected.bytesAfterEndMark);
    // Bytes behind a Ctrl-Z fail every later reading too.
    check(channels.atEnd(1) == std::unexpected(ErrorCode::BadFileMode));
  };
  // Every other time, the lines that lie whole in the block are taken
  // where they lie, found one after another in one scan, and written back
  // at once, as the copy of the directory file finds, takes and writes
  // them.
  for (bool inPlace = false;; inPlace = !inPlace) {
    auto end = channels.atEnd(1);
    if (!end) return failedAsExpected(end.error()), 0;
    if (*end) break;
    if (inPlace) {
      const std::span<const std::uint8_t> lines = channels.bytesInPlace(1);
      // The pass goes over the lines that lie whole, up to the first that
      // begins with a byte to look at; every kernel stops at the same line.
      const PassedLines passed = passWholeLines(lines, 0, lookAt, kLongestRunLine);
      for (const ScanKernel kernel : queldar::channels::scanKernels()) {
        const PassedLines same = passWholeLines(kernel, lines, 0, lookAt, kLongestRunLine);
        check(same.at == passed.at && same.lines == passed.lines &&
              same.lastLength == passed.lastLength && same.lookAt == passed.lookAt);
      }
      // Each line passed lies whole where a look for it alone finds it,
      // and is the plain reading's next line.
      std::size_t taken = 0;
      for (std::size_t count = 0; count < passed.lines; ++count) {
        check(lines[taken] != lookAt.one && lines[taken] != lookAt.other);
        const std::size_t lineEnd = wholeLineEnd(lines, taken);
        check(lineEnd != queldar::channels::kNoWholeLine && lineEnd - taken <= kLongestRunLine);
        const std::string line(reinterpret_cast<const char*>(lines.data() + taken),
                               lineEnd - taken);
        check(index < expected.lines.size() && line == expected.lines[index]);
        if (count + 1 == passed.lines) check(line.size() == passed.lastLength);
        copy += line + "\r\n";
        taken = lineEnd + 2;
        ++index;
      }
      check(taken == passed.at);
      // The line it stopped at begins with a byte to look at, or does not
      // lie whole, or is too long to be taken so.
      if (taken < lines.size() && !passed.lookAt) {
        const std::size_t lineEnd = wholeLineEnd(lines, taken);
        check(lineEnd == queldar::channels::kNoWholeLine || lineEnd - taken > kLongestRunLine);
      }
      check(passed.lookAt ==
            (taken < lines.size() && (lines[taken] == lookAt.one || lines[taken] == lookAt.other)));
      check(channels.writeRun(4, lines.first(taken)).has_value());
      channels.takeInPlace(1, taken);
      if (taken > 0) continue;
    }
    auto read = channels.readLine(1);
    if (!read) return failedAsExpected(read.error()), 0;
    check(index < expected.lines.size() && *read == expected.lines[index]);
    check(channels.writeLine(4, *read).has_value());
    copy += *read + "\r\n";
    // Measuring the file counts every byte and leaves the reading where it was.
    if (index % 3 == 1) check(channels.fileLength(1) == static_cast<std::int32_t>(bytes.size()));
    ++index;
  }
  check(!expected.tooLong && !expected.bytesAfterEndMark && index == expected.lines.size());
  // Once at the end, the channel stays there.
  auto again = channels.readLine(1);
  check(!again && again.error() == ErrorCode::InputPastEndOfFile);
  check(channels.closeChannel(1).has_value());
  check(channels.closeChannel(4).has_value());
  check(dos.contents("C:\\COPY.TXT") == copy);
  return 0;
}
