// Feeds arbitrary file bytes through the channel layer's line reading, copied
// and in place, and checks every line against a plain reading of the same
// rules over the whole byte string, so that block boundaries and put-back
// bytes cannot change a line or the place where reading fails; measuring the
// file midway changes nothing, and the lines written back through an output
// channel arrive whole.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <source_location>
#include <string>
#include <string_view>
#include <vector>

#include "channels/ChannelTable.h"
#include "fake/FakeDos.h"
#include "reading_model.h"

using queldar::channels::ChannelTable;
using queldar::channels::ErrorCode;
using queldar::channels::OpenMode;
using queldar::fuzz::plainReading;
using queldar::fuzz::Reading;

namespace {

// Names the check that failed before the fuzzer reports the crash.
void check(bool condition, std::source_location where = std::source_location::current()) {
  if (condition) return;
  std::fprintf(stderr, "check failed at %s:%u\n", where.file_name(), where.line());
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  queldar::fake::FakeDos dos;
  dos.addFile("C:\\FILES.DIR", bytes);
  ChannelTable channels(dos);
  check(channels.openChannel("FILES.DIR", 1, OpenMode::SharedInput).has_value());
  // Every line read is written back through a second channel, as the copy
  // pass does.
  check(channels.openChannel("COPY.TXT", 4, OpenMode::Output).has_value());

  const Reading expected = plainReading(bytes);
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
  // Every other line is read in place; its view must still hold the line
  // after the end test that follows.
  std::string lineCopy;
  std::optional<std::string_view> inPlace;
  for (;;) {
    auto end = channels.atEnd(1);
    if (inPlace) check(*inPlace == expected.lines[index - 1]);
    inPlace.reset();
    if (!end) return failedAsExpected(end.error()), 0;
    if (*end) break;
    std::string line;
    if (index % 2 == 1) {
      auto view = channels.readLineInPlace(1, lineCopy);
      if (!view) return failedAsExpected(view.error()), 0;
      inPlace = *view;
      line = *view;
    } else {
      auto read = channels.readLine(1);
      if (!read) return failedAsExpected(read.error()), 0;
      line = *read;
    }
    check(index < expected.lines.size() && line == expected.lines[index]);
    check(channels.writeLine(4, line).has_value());
    copy += line + "\r\n";
    // Measuring the file counts every byte and leaves the reading where it was.
    if (index % 3 == 1) check(channels.fileLength(1) == static_cast<std::int32_t>(size));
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
