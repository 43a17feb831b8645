// Feeds arbitrary file bytes through the channel layer's line reading and
// checks every line against a plain reading of the same rules over the whole
// byte string, so that block boundaries and put-back bytes cannot change a
// line.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "channels/ChannelTable.h"
#include "fake/FakeDos.h"

using queldar::channels::ChannelTable;
using queldar::channels::ErrorCode;
using queldar::channels::OpenMode;

namespace {

constexpr std::size_t kMaxLine = 32766;

// The lines of `data`, or the index of the line that is too long.
struct Reading {
  std::vector<std::string> lines;
  bool tooLong = false;
};

Reading plainReading(std::string_view data) {
  data = data.substr(0, data.find('\x1a'));
  Reading reading;
  std::size_t i = 0;
  while (i < data.size()) {
    std::string line;
    while (i < data.size()) {
      char b = data[i++];
      if (b == '\r') {
        if (i < data.size() && data[i] == '\n') ++i;
        break;
      }
      if (b == '\n') {
        line += b;
        while (i < data.size() && data[i] == '\n') line += data[i++];
        if (i < data.size() && data[i] == '\r') line += data[i++];
        continue;
      }
      if (b != '\0') line += b;
    }
    if (line.size() > kMaxLine) {
      reading.tooLong = true;
      return reading;
    }
    reading.lines.push_back(std::move(line));
  }
  return reading;
}

void check(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  queldar::fake::FakeDos dos;
  dos.addFile("C:\\FILES.DIR", bytes);
  ChannelTable channels(dos);
  check(channels.openChannel("FILES.DIR", 1, OpenMode::SharedInput).has_value());

  const Reading expected = plainReading(bytes);
  std::size_t index = 0;
  for (;;) {
    auto end = channels.atEnd(1);
    check(end.has_value());
    if (*end) break;
    auto line = channels.readLine(1);
    if (!line) {
      check(expected.tooLong && index == expected.lines.size());
      check(line.error() == ErrorCode::IllegalFunctionCall);
      return 0;
    }
    check(index < expected.lines.size() && *line == expected.lines[index]);
    ++index;
  }
  check(!expected.tooLong && index == expected.lines.size());
  // Once at the end, the channel stays there.
  auto again = channels.readLine(1);
  check(!again && again.error() == ErrorCode::InputPastEndOfFile);
  check(channels.closeChannel(1).has_value());
  return 0;
}
