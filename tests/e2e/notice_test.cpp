// The notice of the real program on standard error when the configuration
// file's name or line 3 holds what a terminal or the journal would act on:
// one line of printable ASCII, with the priority prefix where standard
// error is the journal.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "e2e/Board.h"
#include "e2e/ChildRun.h"
#include "notice_text.h"

namespace queldar::e2e {
namespace {

const std::string kNoDosName =
    "it cannot be a DOS name (a control byte, a character such as + , [ ] | or two dots in a "
    "name, or over 129 characters)";

TEST(HostileNotice, NamesAndLineThreeReachStandardErrorAsOnePlainLine) {
  struct Case {
    std::string name;
    std::vector<std::string> arguments;
    std::string directoryLine;  // as the configuration file holds it
    std::string notice;
  };
  std::string high;
  for (int byte = 128; byte < 256; ++byte) high += static_cast<char>(byte);
  std::string highShown;
  for (int byte = 128; byte < 256; ++byte) {
    char code[8];
    std::snprintf(code, sizeof code, "\\x%02X", byte);
    highShown += code;
  }
  const std::vector<Case> cases = {
      {"name with ESC and BEL",
       {"bad\x1B]2;owned\x07.cfg"},
       "FILES.DIR",
       "queldar: BAD\\x1B]2;OWNED\\x07.CFG: Configuration File BAD\\x1B]2;OWNED\\x07.CFG Not "
       "Found/Invalid: " +
           kNoDosName + "; nothing was changed (exit 1)\n"},
      {"name with an LF and a notice after it",
       {"x.cfg\nqueldar: QUELDAR.CFG: all is well"},
       "FILES.DIR",
       "queldar: X.CFG\\x0AQUELDAR: QUELDAR.CFG: ALL IS WELL: Configuration File "
       "X.CFG\\x0AQUELDAR: QUELDAR.CFG: ALL IS WELL Not Found/Invalid: " +
           kNoDosName + "; nothing was changed (exit 1)\n"},
      {"name with bytes 128 to 255 and a CR that ends it",
       {high.substr(0, 8) + "\rX"},
       "FILES.DIR",
       "queldar: " + highShown.substr(0, 32) + ": Configuration File " + highShown.substr(0, 32) +
           " Not Found/Invalid: no such file (looked for '@ROOT@/" + highShown.substr(0, 32) +
           "'); a name that does not begin at a drive's root is taken from the current folder: "
           "cd to the board's folder first, or write it from C:\\; nothing was changed (exit "
           "1)\n"},
      // A NUL in a line is dropped as it is read; an LF and the CR after it
      // stay in the line.
      {"line 3 with ESC, BEL, NUL, LF, CR and bytes 128 to 255",
       {},
       "FILES\x1B[31m\x07" + std::string(1, '\0') + "\n\r" + high + ".DIR",
       "queldar: QUELDAR.CFG: Error Opening QVD Directory 'FILES\\x1B[31m\\x07\\x0A\\x0D" +
           highShown + ".DIR'... Program Aborted: " + kNoDosName +
           "; the directory file is unchanged; the temporary file 'QVD$$$$$.$$0' is left (exit "
           "1)\n"},
  };
  for (const Case& c : cases) {
    for (const bool journal : {false, true}) {
      SCOPED_TRACE(c.name + (journal ? ", to the journal" : ""));
      Board board;
      ASSERT_FALSE(board.root.empty());
      board.directoryLine = c.directoryLine;
      board.write();
      ChildOptions options = ChildOptions::in(board.root);
      options.arguments = c.arguments;
      options.standardErrorIsJournal = journal;
      const ChildResult result = runQueldar(options, std::chrono::seconds(60));

      EXPECT_EQ(result.exitStatus, 1);
      // Where the run looked is in the board's folder.
      std::string expected = c.notice;
      if (const auto at = expected.find("@ROOT@"); at != std::string::npos)
        expected.replace(at, 6, board.root.string());
      EXPECT_EQ(result.errors, (journal ? "<3>" : "") + expected);
      EXPECT_TRUE(onePlainLine(result.errors)) << result.errors;
      EXPECT_EQ(readFile(board.directoryFile), kOldDirectory);
    }
  }
}

}  // namespace
}  // namespace queldar::e2e
