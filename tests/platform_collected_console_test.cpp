// The rule of collected console output on its own, with a sink that records
// each piece it is handed: which writes go through at once, and where
// collected bytes are let out.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/CollectedConsole.h"

namespace queldar::platform {
namespace {

// What the sink was handed, one string a call.
std::vector<std::string> handed;
void record(std::span<const std::uint8_t> bytes) {
  handed.emplace_back(bytes.begin(), bytes.end());
}

std::span<const std::uint8_t> bytesOf(const std::string& text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

TEST(CollectedConsole, WritesGoOutWholeLinesAtATimeUnlessToATerminal) {
  const std::size_t full = CollectedConsole::kCapacity;
  struct Case {
    const char* name;
    bool collect;
    std::vector<std::string> writes;
    std::vector<std::string> beforeFlush;
    std::vector<std::string> atFlush;  // what the flush at the end hands on
  };
  const std::vector<Case> cases = {
      {"terminal", false, {"\xfe", "\b", " Done.\r\n", "x"}, {"\xfe", "\b", " Done.\r\n", "x"}, {}},
      {"one line of several writes",
       true,
       {"\xfe Verifying", " FILES.DIR", " ...\r\n"},
       {"\xfe Verifying FILES.DIR ...\r\n"},
       {}},
      {"a CR LF split between writes", true, {"a\r", "\nb"}, {"a\r\n"}, {"b"}},
      {"up to the last CR LF of a write", true, {"a\r\nb\r\nc"}, {"a\r\nb\r\n"}, {"c"}},
      {"CR or LF alone ends no line", true, {"a\nb\rc", "\r"}, {}, {"a\nb\rc\r"}},
      {"64 KB without a line end",
       true,
       {std::string(full - 1, '-'), "+/"},
       {std::string(full - 1, '-') + "+"},
       {"/"}},
      {"a write of more than twice 64 KB",
       true,
       {std::string(2 * full + 3, '-')},
       {std::string(full, '-'), std::string(full, '-')},
       {"---"}},
      {"a line end right after 64 KB",
       true,
       {std::string(full, '-'), "\r\n"},
       {std::string(full, '-'), "\r\n"},
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    handed.clear();
    CollectedConsole console(record, c.collect);
    for (const std::string& write : c.writes) console.write(bytesOf(write));
    EXPECT_EQ(handed, c.beforeFlush);
    handed.clear();
    console.flush();
    EXPECT_EQ(handed, c.atFlush);
    handed.clear();
    console.flush();
    EXPECT_TRUE(handed.empty()) << "a second flush has nothing to hand on";
  }

  handed.clear();
  {
    CollectedConsole console(record, true);
    console.write(bytesOf("\r\nHit any key"));
    EXPECT_EQ(handed, std::vector<std::string>{"\r\n"});
  }
  EXPECT_EQ(handed, (std::vector<std::string>{"\r\n", "Hit any key"})) << "held until its end";
}

}  // namespace
}  // namespace queldar::platform
