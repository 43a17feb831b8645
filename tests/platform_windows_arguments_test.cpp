// The Windows host's arguments: the wide command line in the OEM code page,
// character by character, with no best-fit substitutes.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "platform/ProgramArguments.h"
#include "platform/WindowsProgramArguments.h"

namespace queldar::platform {
namespace {

TEST(WindowsArguments, EachCharacterTakesItsOemByteOrBecomesAWildcard) {
  // Code pages 437 and 850, the usual OEM ones, agree on every case here.
  const UINT oem = ::GetOEMCP();
  if (oem != 437 && oem != 850) GTEST_SKIP() << "OEM code page " << oem;
  struct Case {
    std::wstring wide;
    std::string oem;
  };
  const std::vector<Case> cases = {
      {L"QUELDAR.CFG", "QUELDAR.CFG"},
      {L"caf\u00e9.cfg", "caf\x82.cfg"},            // the ANSI byte would be 0xE9
      {L"\u00c9T\u00c9 2.CFG", "\x90T\x90 2.CFG"},  // capitals keep their own bytes
      // O WITH ACUTE, L WITH STROKE and Z WITH ACUTE have no OEM form; best
      // fit would make them O, L and z, another file's name.
      {L"\u00d3la.cfg", "?la.cfg"},
      {L"\u0141\u00f3d\u017a.cfg", "?\242d?.cfg"},     // o with acute is byte 162
      {L"\U0001F600.cfg", "?.cfg"},                    // one character, two UTF-16 units
      {std::wstring(L"\xd800") + L"x.cfg", "?x.cfg"},  // a lone surrogate
      {L"", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.oem);
    EXPECT_EQ(oemArgumentOf(c.wide), c.oem);
  }
}

// The words are those the C runtime gives main, less the program's name.
TEST(WindowsArguments, AreTheRuntimesWordsAfterTheProgramsName) {
  const auto arguments = programArguments(__argc, __argv);
  ASSERT_TRUE(arguments);
  ASSERT_EQ(arguments->size(), static_cast<std::size_t>(__argc - 1));
  for (int i = 1; i < __argc; ++i) EXPECT_EQ((*arguments)[i - 1], __argv[i]);
}

}  // namespace
}  // namespace queldar::platform
