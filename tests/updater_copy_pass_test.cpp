// The copy pass: which directory lines reach the temporary file, the
// reference length it hands on, the glyph's pacing and the step numbers its
// failures carry.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "board_paths.h"
#include "channels/ChannelTable.h"
#include "fake/FakeDos.h"
#include "updater/CopyPass.h"

namespace queldar::updater {
namespace {

using channels::ErrorCode;
using channels::OpenMode;
using fake::CallKind;
using fake::FakeDos;

using board::glyphTurns;
using board::linesOf;
const std::string& kDirectory = board::kDirectoryPath;
const std::string& kTemp = board::kTempPath;

// A DOS of its own with the directory file, the configuration the copy
// works from, and the console and the temporary file open as the run leaves
// them before the copy.
struct CopyScene {
  CopyScene(const std::string& contents, const std::string& leadText,
            const std::string& listName = "ALLFILES.ZIP") {
    dos.addFile(kDirectory, contents);
    state.config.directoryPath = kDirectory;
    state.config.leadText = leadText;
    state.config.listName = listName;
    opened = table.openChannel("CONS:", kConsoleChannel, OpenMode::Output).has_value() &&
             table.openChannel(kTemp, kTemporaryChannel, OpenMode::Output).has_value();
  }
  channels::Result<std::uint16_t> copy() { return copyDirectory(table, state, spinner); }
  // The temporary file's contents once channel 4 is closed.
  std::string copied() {
    EXPECT_TRUE(table.closeChannel(kTemporaryChannel));
    return dos.contents(kTemp);
  }

  FakeDos dos;
  channels::ChannelTable table{dos};
  RunState state;
  ProgressSpinner spinner;
  bool opened = false;
};

TEST(CopyPass, OldEntryLinesAndTheirLeadLinesAreLeftOut) {
  struct Case {
    const char* name;
    std::string leadText;
    std::string listName;
    std::vector<std::string> lines;
    std::vector<std::string> kept;
    std::uint16_t reference;
  };
  const std::string entry = "ALLFILES.ZIP   9000  03-01-93  Old list";
  const std::vector<Case> cases = {
      {"empty file", "NONE", "ALLFILES.ZIP", {}, {}, 0},
      {"plain: entry out, the rest in",
       "NONE",
       "ALLFILES.ZIP",
       {"Header", entry, "  Games", "GAMES.ZIP"},
       {"Header", "  Games", "GAMES.ZIP"},
       9},
      {"plain: a two-blank line before the entry stays",
       "NONE",
       "ALLFILES.ZIP",
       {"  Lists", entry},
       {"  Lists"},
       static_cast<std::uint16_t>(entry.size())},
      {"empty name leaves every line", "NONE", "", {"A", entry, "  B"}, {"A", entry, "  B"}, 3},
      {"empty name still pairs in lead mode",
       "Uploads",
       "",
       {"  B", entry, "C"},
       {"  B", entry, "C"},
       1},
      {"shorter than the name, equal to its start",
       "NONE",
       "ALLFILES.ZIP",
       {"ALLFILES", "ALLFILES.ZI"},
       {"ALLFILES", "ALLFILES.ZI"},
       11},
      {"equal to the name", "NONE", "ALLFILES.ZIP", {"ALLFILES.ZIP", "X"}, {"X"}, 1},
      {"other capitals stay, further letters go",
       "NONE",
       "ALLFILES.ZIP",
       {"allfiles.zip 1", "ALLFILES.ZIPPED 2"},
       {"allfiles.zip 1"},
       17},
      {"lead mode: pair with an entry goes",
       "Uploads",
       "ALLFILES.ZIP",
       {"Header", "  Lists  .", entry, "After"},
       {"Header", "After"},
       5},
      {"lead mode: small-letter none", "none", "ALLFILES.ZIP", {"  Lists", entry}, {}, 7},
      {"lead mode: empty lead text", "", "ALLFILES.ZIP", {"  Lists", entry}, {}, 7},
      {"lead mode: pair with another line stays",
       "Uploads",
       "ALLFILES.ZIP",
       {"  Games", "GAMES.ZIP", "Z"},
       {"  Games", "GAMES.ZIP", "Z"},
       1},
      {"lead mode: entry without lead line goes alone",
       "Uploads",
       "ALLFILES.ZIP",
       {"Before", entry, "After"},
       {"Before", "After"},
       5},
      {"lead mode: two two-blank lines, then the entry",
       "Uploads",
       "ALLFILES.ZIP",
       {"  One", "  Two", entry},
       {"  One", "  Two"},
       static_cast<std::uint16_t>(entry.size())},
      {"lead mode: a tab or a single blank is no lead",
       "Uploads",
       "ALLFILES.ZIP",
       {" \tx", entry, " ", entry, ""},
       {" \tx", " ", ""},
       0},
      {"after a pair the held line sets the length",
       "Uploads",
       "ALLFILES.ZIP",
       {"  Held", "a much longer following line"},
       {"  Held", "a much longer following line"},
       6},
      {"plain: a stray LF in a copied line stays",
       "NONE",
       "ALLFILES.ZIP",
       {"A\nB", "  C\nD", "E"},
       {"A\nB", "  C\nD", "E"},
       1},
      {"lead mode: stray LFs in a copied pair stay, also in the last following line",
       "Uploads",
       "ALLFILES.ZIP",
       {"  H\nI", "J\nK", "  Held", "X\nY"},
       {"  H\nI", "J\nK", "  Held", "X\nY"},
       6},
      {"a long line is copied whole",
       "NONE",
       "ALLFILES.ZIP",
       {std::string(300, 'w')},
       {std::string(300, 'w')},
       300},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CopyScene scene(linesOf(c.lines), c.leadText, c.listName);
    ASSERT_TRUE(scene.opened);

    const auto reference = scene.copy();
    ASSERT_TRUE(reference);
    EXPECT_EQ(*reference, c.reference);
    EXPECT_FALSE(scene.table.isOpen(kInputChannel));
    ASSERT_TRUE(scene.table.isOpen(kTemporaryChannel));
    EXPECT_EQ(scene.copied(), linesOf(c.kept));
    EXPECT_EQ(scene.dos.contents(kDirectory), linesOf(c.lines));
  }
}

TEST(CopyPass, DirectoryFileIsOpenedForSharedReading) {
  CopyScene scene(linesOf({"A"}), "NONE");
  // Another program keeps the directory file open for writing meanwhile.
  ASSERT_TRUE(
      scene.dos.openElsewhere(kDirectory, platform::ReadWriteAccess | platform::DenyNoneSharing));
  ASSERT_TRUE(scene.copy());
  EXPECT_EQ(scene.copied(), linesOf({"A"}));
}

TEST(CopyPass, CtrlZEndsTheDirectoryFile) {
  CopyScene scene("One\r\nTwo\r\n\x1A\x1A", "NONE");
  const auto reference = scene.copy();
  ASSERT_TRUE(reference);
  EXPECT_EQ(*reference, 3);
  EXPECT_EQ(scene.copied(), linesOf({"One", "Two"}));
}

// Lines a Ctrl-Z would hide, or that Unix line ends join into one, would be
// lost: an old entry line holding LFs takes the lines after it along, and
// the last line read sets the width of the new lines. The copy stops as
// when the directory file cannot be read, with the lines before in the
// temporary file.
TEST(CopyPass, DirectoryFileThatWouldLoseLinesStopsTheCopy) {
  struct Case {
    const char* name;
    std::string leadText;
    std::string contents;
    std::vector<std::string> copiedBefore;
  };
  const std::string z = "\x1A";
  const std::vector<Case> cases = {
      {"Ctrl-Z before more lines", "NONE", "One\r\nTwo\r\n" + z + "Three\r\n", {"One", "Two"}},
      {"Ctrl-Z inside a line", "NONE", "One\r\nTw" + z + "o\r\nThree\r\n", {"One"}},
      {"lead mode: Ctrl-Z in place of a lead line's following line",
       "Uploads",
       "One\r\n  Lead\r\n" + z + "Three\r\n",
       {"One"}},
      {"plain: old entry holding an LF",
       "NONE",
       "Head\r\nALLFILES.ZIP 1\nGAMES.ZIP\r\nT\r\n",
       {"Head"}},
      {"lead mode: old entry holding an LF, no lead line",
       "Uploads",
       "Head\r\nALLFILES.ZIP 1\nGAMES.ZIP\r\nT\r\n",
       {"Head"}},
      {"lead mode: left-out lead line holding an LF",
       "Uploads",
       "Head\r\n  Lead\nGAMES.ZIP\r\nALLFILES.ZIP 1\r\nT\r\n",
       {"Head"}},
      {"lead mode: left-out pair's entry holding an LF",
       "Uploads",
       "Head\r\n  Lead\r\nALLFILES.ZIP 1\nGAMES.ZIP\r\nT\r\n",
       {"Head"}},
      {"an LF-only file", "NONE", "Head\nGAMES.ZIP\nTOOLS.ZIP\n", {"Head\nGAMES.ZIP\nTOOLS.ZIP\n"}},
      {"an LF-only file that begins with the old entry", "NONE", "ALLFILES.ZIP 1\nGAMES.ZIP\n", {}},
      {"last line holding an LF", "Uploads", "Head\r\nGAMES\nTOOLS\r\n", {"Head", "GAMES\nTOOLS"}},
      {"the last pair's lead line holding an LF",
       "Uploads",
       "Head\r\n  Lead\nX\r\nGAMES\r\n",
       {"Head", "  Lead\nX", "GAMES"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CopyScene scene(c.contents, c.leadText);
    ASSERT_TRUE(scene.opened);

    const auto reference = scene.copy();
    ASSERT_FALSE(reference);
    EXPECT_EQ(reference.error(), ErrorCode::BadFileMode);
    EXPECT_EQ(scene.state.step, Step::DirectoryLine);
    EXPECT_EQ(scene.copied(), linesOf(c.copiedBefore));
    EXPECT_EQ(scene.dos.contents(kDirectory), c.contents);
  }
}

TEST(CopyPass, GlyphTurnsEvery25WrittenLines) {
  struct Case {
    const char* name;
    std::string leadText;
    std::vector<std::string> lines;
    std::size_t turns;
    std::int16_t counter;
  };
  auto singles = [](int n) { return std::vector<std::string>(static_cast<std::size_t>(n), "L"); };
  auto join = [](std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  const std::vector<std::string> pair = {"  lead", "line"};
  const std::vector<std::string> left = std::vector<std::string>(5, "ALLFILES.ZIP");
  const std::vector<Case> cases = {
      {"24 lines", "NONE", singles(24), 0, 24},
      {"25 lines", "NONE", singles(25), 1, 0},
      {"50 lines", "NONE", singles(50), 2, 0},
      {"100 lines", "NONE", singles(100), 4, 0},
      {"left-out lines do not count", "NONE", join(singles(24), left), 0, 24},
      {"pair from 23 to 25", "Uploads", join(singles(23), pair), 1, 0},
      {"pair from 24 to 26 drops the excess", "Uploads", join(join(singles(24), pair), singles(24)),
       1, 24},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CopyScene scene(linesOf(c.lines), c.leadText);
    ASSERT_TRUE(scene.opened);

    ASSERT_TRUE(scene.copy());
    EXPECT_EQ(scene.dos.console(), glyphTurns(c.turns));
    EXPECT_EQ(scene.spinner.linesSinceTurn(), c.counter);
  }
}

TEST(CopyPass, PassStartsWithCounterAndPhaseAtZero) {
  CopyScene scene(linesOf(std::vector<std::string>(25, "L")), "NONE");
  ASSERT_TRUE(scene.opened);
  ASSERT_TRUE(scene.spinner.advance(scene.table, scene.state));
  ASSERT_TRUE(scene.spinner.linesCopied(scene.table, scene.state, 20));
  ASSERT_TRUE(scene.copy());
  EXPECT_EQ(scene.spinner.phase(), 1);
  EXPECT_EQ(scene.dos.console(), glyphTurns(1) + glyphTurns(1));
}

TEST(CopyPass, FailuresCarryTheStepOfTheirStatement) {
  struct Case {
    const char* name;
    std::string leadText;
    std::string contents;  // of the directory file
    std::function<void(FakeDos&)> fault;
    ErrorCode code;
    Step step;
    std::string copiedBefore;
  };
  const std::string many = linesOf(std::vector<std::string>(20, std::string(60, 'x')));
  const std::vector<Case> cases = {
      {"directory file missing", "NONE", "", [](FakeDos& d) { ASSERT_TRUE(d.remove(kDirectory)); },
       ErrorCode::FileNotFound, Step::DirectoryLine, ""},
      {"read of a later block refused", "NONE", many,
       [](FakeDos& d) {
         d.failCall(CallKind::Read, 2, platform::DosFailure{platform::AccessDenied, 5});
       },
       ErrorCode::PathFileAccessError, Step::DirectoryLine,
       linesOf(std::vector<std::string>(8, std::string(60, 'x')))},
      {"two-blank last line", "Uploads", linesOf({"A", "  lead"}), [](FakeDos&) {},
       ErrorCode::InputPastEndOfFile, Step::TwoBlankLine, linesOf({"A"})},
      {"disk full, plain mode", "NONE", many,
       [](FakeDos& d) { d.setCapacity('C', d.usedBytes('C') + 100); }, ErrorCode::DiskFull,
       Step::PlainLineCopy, many.substr(0, 100)},
      {"disk full, lead-line mode", "Uploads", many,
       [](FakeDos& d) { d.setCapacity('C', d.usedBytes('C') + 100); }, ErrorCode::DiskFull,
       Step::LeadModeLineCopy, many.substr(0, 100)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CopyScene scene(c.contents, c.leadText);
    ASSERT_TRUE(scene.opened);
    c.fault(scene.dos);

    const auto reference = scene.copy();
    ASSERT_FALSE(reference);
    EXPECT_EQ(reference.error(), c.code);
    EXPECT_EQ(scene.state.step, c.step);
    EXPECT_EQ(scene.copied(), c.copiedBefore);
  }
}

// Console writes cannot fail once the console is open, so the glyph's write
// is made to fail by leaving it closed.
TEST(CopyPass, FailureInsideTheGlyphCarriesItsOwnStep) {
  CopyScene scene(linesOf(std::vector<std::string>(30, "L")), "NONE");
  ASSERT_TRUE(scene.table.closeChannel(kConsoleChannel));

  const auto reference = scene.copy();
  ASSERT_FALSE(reference);
  EXPECT_EQ(reference.error(), ErrorCode::BadFileNameOrNumber);
  EXPECT_EQ(scene.state.step, Step::GlyphWrite);
  EXPECT_EQ(scene.copied(), linesOf(std::vector<std::string>(25, "L")));
}

}  // namespace
}  // namespace queldar::updater
