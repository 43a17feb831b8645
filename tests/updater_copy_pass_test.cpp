// The copy pass: which directory lines reach the temporary file, the
// reference length it hands on, the glyph's pacing and the step numbers its
// failures carry.
#include <gtest/gtest.h>

#include <algorithm>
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
      {"the name further on in a line with its first letter stays",
       "NONE",
       "ALLFILES.ZIP",
       {"A list: ALLFILES.ZIP", "AALLFILES.ZIP", "X"},
       {"A list: ALLFILES.ZIP", "AALLFILES.ZIP", "X"},
       1},
      {"lead mode: the name further on in the following line keeps the pair",
       "Uploads",
       "ALLFILES.ZIP",
       {"  Lists", "A new ALLFILES.ZIP", "X"},
       {"  Lists", "A new ALLFILES.ZIP", "X"},
       1},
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
// The run learns why: the number of the line an LF joined, or where the
// Ctrl-Z stands that has bytes behind it.
TEST(CopyPass, DirectoryFileThatWouldLoseLinesStopsTheCopy) {
  using LostLines = FailureFacts::LostLines;
  struct Case {
    const char* name;
    std::string leadText;
    std::string contents;
    std::vector<std::string> copiedBefore;
    LostLines lost;
    std::uint64_t where;  // the joined line's number, or the Ctrl-Z's offset
  };
  const std::string z = "\x1A";
  // Lines that lie whole over two read blocks, pairs among them, before
  // what stops the copy.
  std::vector<std::string> many;
  for (int i = 0; i < 150000; ++i) many.push_back(i % 10 == 3 ? "  L" : "E" + std::to_string(i));
  const std::string manyBytes = linesOf(many);
  auto after = [&](std::vector<std::string> more) {
    more.insert(more.begin(), many.begin(), many.end());
    return more;
  };
  const std::vector<Case> cases = {
      {"Ctrl-Z before more lines",
       "NONE",
       "One\r\nTwo\r\n" + z + "Three\r\n",
       {"One", "Two"},
       LostLines::BytesAfterCtrlZ,
       10},
      {"Ctrl-Z inside a line",
       "NONE",
       "One\r\nTw" + z + "o\r\nThree\r\n",
       {"One"},
       LostLines::BytesAfterCtrlZ,
       7},
      {"lead mode: Ctrl-Z in place of a lead line's following line",
       "Uploads",
       "One\r\n  Lead\r\n" + z + "Three\r\n",
       {"One"},
       LostLines::BytesAfterCtrlZ,
       13},
      {"Ctrl-Z in the second read block", "Uploads", manyBytes + z + z + "x", many,
       LostLines::BytesAfterCtrlZ, manyBytes.size()},
      {"plain: old entry holding an LF",
       "NONE",
       "Head\r\nALLFILES.ZIP 1\nGAMES.ZIP\r\nT\r\n",
       {"Head"},
       LostLines::JoinedLine,
       2},
      {"lead mode: old entry holding an LF, no lead line",
       "Uploads",
       "Head\r\nALLFILES.ZIP 1\nGAMES.ZIP\r\nT\r\n",
       {"Head"},
       LostLines::JoinedLine,
       2},
      {"lead mode: left-out lead line holding an LF",
       "Uploads",
       "Head\r\n  Lead\nGAMES.ZIP\r\nALLFILES.ZIP 1\r\nT\r\n",
       {"Head"},
       LostLines::JoinedLine,
       2},
      {"lead mode: left-out pair's entry holding an LF",
       "Uploads",
       "Head\r\n  Lead\r\nALLFILES.ZIP 1\nGAMES.ZIP\r\nT\r\n",
       {"Head"},
       LostLines::JoinedLine,
       3},
      {"an LF-only file",
       "NONE",
       "Head\nGAMES.ZIP\nTOOLS.ZIP\n",
       {"Head\nGAMES.ZIP\nTOOLS.ZIP\n"},
       LostLines::JoinedLine,
       1},
      {"an LF-only file that begins with the old entry",
       "NONE",
       "ALLFILES.ZIP 1\nGAMES.ZIP\n",
       {},
       LostLines::JoinedLine,
       1},
      {"last line holding an LF",
       "Uploads",
       "Head\r\nGAMES\nTOOLS\r\n",
       {"Head", "GAMES\nTOOLS"},
       LostLines::JoinedLine,
       2},
      {"the last pair's lead line holding an LF",
       "Uploads",
       "Head\r\n  Lead\nX\r\nGAMES\r\n",
       {"Head", "  Lead\nX", "GAMES"},
       LostLines::JoinedLine,
       2},
      {"an old entry holding an LF after two read blocks", "Uploads",
       manyBytes + "ALLFILES.ZIP 1\nGAMES.ZIP\r\nT\r\n", many, LostLines::JoinedLine,
       many.size() + 1},
      {"the same in plain mode", "NONE", manyBytes + "ALLFILES.ZIP 1\nGAMES.ZIP\r\nT\r\n", many,
       LostLines::JoinedLine, many.size() + 1},
      {"a left-out pair's entry holding an LF after two read blocks", "Uploads",
       linesOf(after({"  Lead"})) + "ALLFILES.ZIP 1\nGAMES.ZIP\r\nT\r\n", many,
       LostLines::JoinedLine, many.size() + 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CopyScene scene(c.contents, c.leadText);
    ASSERT_TRUE(scene.opened);

    const auto reference = scene.copy();
    ASSERT_FALSE(reference);
    EXPECT_EQ(reference.error(), ErrorCode::BadFileMode);
    EXPECT_EQ(scene.state.step, Step::DirectoryLine);
    EXPECT_TRUE(scene.copied() == linesOf(c.copiedBefore));
    EXPECT_EQ(scene.dos.contents(kDirectory), c.contents);
    const FailureFacts& facts = scene.state.facts;
    EXPECT_EQ(facts.lostLines, c.lost);
    if (c.lost == LostLines::JoinedLine) {
      EXPECT_EQ(facts.joinedLine, c.where);
      EXPECT_EQ(facts.ctrlZOffset, std::nullopt);
    } else {
      EXPECT_EQ(facts.ctrlZOffset, c.where);
    }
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
  EXPECT_EQ(scene.dos.console(), glyphTurns(1) + glyphTurns(1));
  // The pass left the glyph at its first phase: the next turn shows the second.
  ASSERT_TRUE(scene.spinner.advance(scene.table, scene.state));
  EXPECT_EQ(scene.dos.console(), glyphTurns(1) + glyphTurns(2));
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
  // Lines of 62 bytes with their ends, over two read blocks: the last byte
  // of the first block is the 16th of a line.
  const std::string blocks = linesOf(std::vector<std::string>(17000, std::string(60, 'x')));
  const std::vector<Case> cases = {
      {"directory file missing", "NONE", "", [](FakeDos& d) { d.deleteFromScene(kDirectory); },
       ErrorCode::FileNotFound, Step::DirectoryLine, ""},
      // The lines that lie whole in the first block are copied.
      {"read of a later block refused", "NONE", blocks,
       [](FakeDos& d) {
         d.failCall(CallKind::Read, 2, platform::DosFailure{platform::AccessDenied, 5});
       },
       ErrorCode::PathFileAccessError, Step::DirectoryLine,
       linesOf(std::vector<std::string>(channels::kReadBlockSize / 62, std::string(60, 'x')))},
      // The lead line ends the first block, its following line begins the
      // second.
      {"read of the block a following line begins in refused", "Uploads",
       linesOf(std::vector<std::string>(channels::kReadBlockSize / 62, std::string(60, 'x'))) +
           linesOf({"  " + std::string(channels::kReadBlockSize % 62 - 4, 'L'), "entry"}),
       [](FakeDos& d) {
         d.failCall(CallKind::Read, 2, platform::DosFailure{platform::AccessDenied, 5});
       },
       ErrorCode::PathFileAccessError, Step::TwoBlankLine,
       linesOf(std::vector<std::string>(channels::kReadBlockSize / 62, std::string(60, 'x')))},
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

// A full disk stops the copy where writing each line alone stops it: in the
// write of the line that carries the byte after the block the disk could
// not take whole (the 513th, 1025th, ... byte written), charged to that
// line's step, with the glyph turned for the lines before it and the file
// holding what the disk took. Every capacity, both modes, lines left out
// alone and with their lead lines, lines of many lengths and lines that end
// where blocks end.
TEST(CopyPass, AFullDiskStopsTheCopyAtTheLineOfTheBlockThatDidNotFit) {
  for (const bool blockLines : {false, true}) {
    std::vector<std::string> lines;
    for (std::size_t i = 0; i < 160; ++i) {
      std::string line = i % 9 == 4    ? "  Lead line " + std::to_string(i)
                         : i % 23 == 5 ? "ALLFILES.ZIP  old entry " + std::to_string(i)
                                       : "FILE" + std::to_string(i) + " ";
      // Of 64 bytes with their line ends, eight to a block.
      line.resize(blockLines ? 62 : line.size() + (i * 37) % 80, '.');
      lines.push_back(line);
    }
    for (const bool leadMode : {false, true}) {
      SCOPED_TRACE(testing::Message() << (leadMode ? "lead-line mode" : "plain mode")
                                      << (blockLines ? ", lines of 64 bytes" : ""));
      // The units as the copy rules make them: where each kept one ends in the
      // copy, its step, and the glyph's turns before it.
      struct Unit {
        std::size_t end;
        Step step;
        std::size_t turnsBefore;
      };
      std::vector<Unit> units;
      std::string copy;
      std::size_t turns = 0;
      int counted = 0;
      for (std::size_t i = 0; i < lines.size(); ++i) {
        const bool pair = leadMode && lines[i].starts_with("  ");
        const std::string& decides = pair ? lines[i + 1] : lines[i];
        if (!decides.starts_with("ALLFILES.ZIP")) {
          copy += linesOf(pair ? std::vector{lines[i], lines[i + 1]} : std::vector{lines[i]});
          units.push_back({copy.size(),
                           pair       ? Step::HeldLinesCopy
                           : leadMode ? Step::LeadModeLineCopy
                                      : Step::PlainLineCopy,
                           turns});
          counted += pair ? 2 : 1;
          if (counted >= 25) ++turns, counted = 0;
        }
        if (pair) ++i;
      }
      ASSERT_GT(turns, 4u);
      for (std::size_t capacity = 0; capacity <= copy.size(); ++capacity) {
        SCOPED_TRACE(testing::Message() << "room for " << capacity << " bytes");
        CopyScene scene(linesOf(lines), leadMode ? "Uploads" : "NONE");
        ASSERT_TRUE(scene.opened);
        scene.dos.setCapacity('C', scene.dos.usedBytes('C') + capacity);
        const auto reference = scene.copy();

        const std::size_t carrier = (capacity / 512 + 1) * 512;
        const auto failing =
            std::ranges::find_if(units, [&](const Unit& u) { return u.end > carrier; });
        if (failing == units.end()) {
          ASSERT_TRUE(reference);
          EXPECT_EQ(scene.dos.console(), glyphTurns(turns));
          continue;
        }
        ASSERT_FALSE(reference);
        EXPECT_EQ(reference.error(), ErrorCode::DiskFull);
        EXPECT_EQ(scene.state.step, failing->step);
        EXPECT_EQ(scene.dos.console(), glyphTurns(failing->turnsBefore));
        EXPECT_EQ(scene.dos.contents(kTemp), copy.substr(0, capacity));
      }
    }
  }
}

// Console writes cannot fail once the console is open, so the glyph's write
// is made to fail by leaving it closed. The glyph turns once the lines that
// made the turn due are written, with the others that lie with them.
TEST(CopyPass, FailureInsideTheGlyphCarriesItsOwnStep) {
  CopyScene scene(linesOf(std::vector<std::string>(30, "L")), "NONE");
  ASSERT_TRUE(scene.table.closeChannel(kConsoleChannel));

  const auto reference = scene.copy();
  ASSERT_FALSE(reference);
  EXPECT_EQ(reference.error(), ErrorCode::BadFileNameOrNumber);
  EXPECT_EQ(scene.state.step, Step::GlyphWrite);
  EXPECT_EQ(scene.copied(), linesOf(std::vector<std::string>(30, "L")));
}

}  // namespace
}  // namespace queldar::updater
