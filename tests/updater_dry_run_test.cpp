// The dry run against the in-memory DOS: the diff it writes instead of the
// replacement, that it creates, writes, deletes and renames nothing, and
// that it refuses what a real run refuses, with the same notice and exit
// status.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "fake/FakeDos.h"
#include "notice_text.h"
#include "run_scene.h"
#include "sweep_scene.h"
#include "unified_diff.h"
#include "updater/DirectoryDiff.h"
#include "updater/RunSequence.h"

namespace queldar::updater {
namespace {

using fake::CallKind;
using fake::FakeDos;
namespace fs = std::filesystem;
using namespace scene;

int dryRun(FakeDos& dos, std::string_view tail = "") {
  return runUpdater(dos, tail, RunKind::DryRun);
}

// Every file and its bytes.
std::vector<std::pair<std::string, std::string>> disk(const FakeDos& dos) {
  std::vector<std::pair<std::string, std::string>> files;
  for (const std::string& path : dos.files()) files.emplace_back(path, dos.contents(path));
  return files;
}

// Whether the run, whose calls begin at `from`, asked the disk to make,
// change or remove anything: a create, a write, a deletion, a rename, or an
// open for writing of any file but an existing temporary file.
std::string changesAsked(const FakeDos& dos, std::size_t from = 0) {
  std::string asked;
  for (std::size_t i = from; i < dos.calls().size(); ++i) {
    const fake::Call& call = dos.calls()[i];
    const bool opensForWriting = call.kind == CallKind::Open && (call.mode & 0x07) != 0;
    if (call.kind == CallKind::Create || call.kind == CallKind::Write ||
        call.kind == CallKind::Replace || (opensForWriting && call.path != kTempPath))
      asked += "call " + std::to_string(static_cast<int>(call.kind)) + " on " + call.path + "; ";
  }
  return asked;
}

TEST(DryRun, ShowsTheLinesLeftOutAndAddedAndChangesNothing) {
  FakeDos dos;
  Scene s;
  s.leadText = "Board files list";
  const std::vector<std::string> directory = {
      wide("THE TINDERBOX  -  File area 1"),
      wide("  Board files list  ."),
      wide("ALLFILES.ZIP    9000  03-01-93  Last month's list"),
      wide("  Games  ."),
      wide("GAMES.ZIP      34567  02-11-93  Games of the month"),
      wide("CHESS.ZIP      11111  01-05-93  Chess"),
      wide("GO.ZIP          2222  01-05-93  Go"),
      wide("MAZE.ZIP        3333  01-05-93  Maze"),
      wide("POKER.ZIP       4444  01-05-93  Poker"),
      wide("RUMMY.ZIP       5555  01-05-93  Rummy"),
      // The prefix rule leaves this one out too: what the diff is for.
      wide("ALLFILES.ZIPX   7777  01-05-93  Not the list at all"),
      wide("TOOLS.ZIP        666  01-05-93  Tools"),
  };
  addScene(dos, s, linesOf(directory));
  const auto before = disk(dos);

  EXPECT_EQ(dryRun(dos), 0);
  const std::string lead = "  Board files list" + std::string(39, ' ') + "  .";
  // Each line as the file holds it, with its CR LF.
  auto shown = [](char mark, const std::string& line) { return mark + line + "\r\n"; };
  EXPECT_EQ(dos.console(),
            "--- C:\\BBS\\FILES.DIR\n"
            "+++ C:\\BBS\\FILES.DIR (after the run)\n"
            "@@ -1,6 +1,4 @@\n" +
                shown(' ', directory[0]) + shown('-', directory[1]) + shown('-', directory[2]) +
                shown(' ', directory[3]) + shown(' ', directory[4]) + shown(' ', directory[5]) +
                "@@ -8,5 +6,6 @@\n" + shown(' ', directory[7]) + shown(' ', directory[8]) +
                shown(' ', directory[9]) + shown('-', directory[10]) + shown(' ', directory[11]) +
                shown('+', lead) + shown('+', entryLine("  12345")));
  EXPECT_EQ(dos.errorOutput(), "");
  EXPECT_EQ(disk(dos), before);
  EXPECT_EQ(changesAsked(dos), "");
  EXPECT_EQ(dos.openHandleCount(), 0u);
}

// The diff, applied to the directory file's lines, gives the lines of the
// directory file that a real run makes, on boards of hundreds of lines with
// lead lines, old entries and names that only begin like the list's.
TEST(DryRun, TheDiffAppliedGivesWhatTheRunWrites) {
  for (const bool leadMode : {false, true}) {
    for (const std::size_t headerWidth : {60u, 71u}) {
      SCOPED_TRACE(std::to_string(leadMode) + " " + std::to_string(headerWidth));
      const sweep::Scene scene(leadMode, headerWidth);
      FakeDos real, dry;
      scene.install(real);
      scene.install(dry);
      ASSERT_EQ(runUpdater(real, ""), 0);
      ASSERT_EQ(dryRun(dry), 0);
      EXPECT_EQ(dry.contents(sweep::kDirectoryPath), scene.directory());
      EXPECT_EQ(applyUnifiedDiff(scene.directory(), dry.console()),
                real.contents(sweep::kDirectoryPath));
    }
  }
}

// A temporary file an earlier run left is opened as a real run opens it, so
// that the host may refuse it as it would then; it is never written or cut.
TEST(DryRun, LeavesALeftoverTemporaryFileAsItIs) {
  FakeDos dos;
  addScene(dos, Scene{}, linesOf({wide("GAMES.ZIP"), wide("ALLFILES.ZIP  9000  Old")}));
  dos.addFile(kTempPath, std::string(2000, 'o'));
  const auto before = disk(dos);

  EXPECT_EQ(dryRun(dos), 0);
  EXPECT_EQ(disk(dos), before);
  EXPECT_EQ(changesAsked(dos), "");
  bool openedForWriting = false;
  for (const fake::Call& call : dos.calls())
    openedForWriting |= call.kind == CallKind::Open && call.path == kTempPath && call.mode == 1;
  EXPECT_TRUE(openedForWriting);
  EXPECT_NE(dos.console().find("-ALLFILES.ZIP  9000  Old"), std::string::npos);
}

TEST(DryRun, RefusesWhatARealRunRefusesAndSaysNothingWasChanged) {
  struct Case {
    std::string name;
    std::function<void(FakeDos&)> arrange;  // on the standard scene
    int status;
    std::string dryOutcome;
  };
  const std::string nothing = "; nothing was changed (exit 1)\n";
  const std::vector<Case> cases = {
      {"configuration missing", [](FakeDos& dos) { dos.deleteFromScene(kConfigPath); }, 1, nothing},
      {"read-only temporary file",
       [](FakeDos& dos) { dos.addFile(kTempPath, "left", platform::ReadOnlyAttribute); }, 1,
       nothing},
      {"temporary file held by another run",
       [](FakeDos& dos) {
         dos.addFile(kTempPath, "left");
         dos.holdElsewhere(kTempPath, platform::LockViolation);
       },
       1, nothing},
      {"the temporary file holds the only copy",
       [](FakeDos& dos) { dos.moveInScene(kDirectoryPath, kTempPath); }, 1, nothing},
      {"directory file missing", [](FakeDos& dos) { dos.deleteFromScene(kDirectoryPath); }, 1,
       nothing},
      {"directory file with LF line ends",
       [](FakeDos& dos) { dos.addFile(kDirectoryPath, "GAMES.ZIP\nALLFILES.ZIP\n"); }, 1, nothing},
      {"last line too short",
       [](FakeDos& dos) { dos.addFile(kDirectoryPath, linesOf({wide("GAMES.ZIP", 35)})); }, 1,
       nothing},
      {"files list missing", [](FakeDos& dos) { dos.deleteFromScene(kListPath); }, 2,
       "; nothing was changed; the new entry would show size 0 for the files list (exit 2)\n"},
      // What only the replacement or the making of the temporary file would
      // meet, the host answers when asked.
      {"read-only directory file",
       [](FakeDos& dos) { dos.setAttributes(kDirectoryPath, platform::ReadOnlyAttribute); }, 1,
       nothing},
      {"folder where no file may be made",
       [](FakeDos& dos) {
         dos.refuseAsHost("C:\\BBS", platform::refusal::FolderNotWritable{65534, 0, false});
       },
       1, nothing},
      {"directory file of another user in a sticky folder",
       [](FakeDos& dos) {
         dos.refuseAsHost("C:\\BBS", platform::refusal::StickyFolder{0, 65534});
       },
       1, nothing},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeDos real, dry;
    for (FakeDos* dos : {&real, &dry}) {
      addScene(*dos, Scene{}, linesOf({wide("GAMES.ZIP"), wide("ALLFILES.ZIP  9000  Old")}));
      c.arrange(*dos);
    }
    const auto before = disk(dry);
    const std::size_t arranged = dry.calls().size();

    EXPECT_EQ(runUpdater(real, ""), c.status);
    EXPECT_EQ(dryRun(dry), c.status);
    ASSERT_NE(real.errorOutput(), "");
    EXPECT_EQ(dry.errorOutput(), reportOf(real.errorOutput()) + c.dryOutcome);
    EXPECT_EQ(disk(dry), before);
    EXPECT_EQ(changesAsked(dry, arranged), "");
    // Standard output is the diff's alone: nothing of the console's report.
    EXPECT_EQ(dry.console().find("QUELDAR v1.35"), std::string::npos);
    EXPECT_EQ(dry.console().starts_with("--- "), c.status == 2);
  }
}

// Only the temporary file the configuration names is kept off the disk: a
// files list of the same name in its own folder is measured as a real run
// measures it.
TEST(DryRun, AFilesListNamedLikeTheTemporaryFileIsMeasuredOnTheDisk) {
  Scene s;
  s.listName = "QVD$$$$$.$$0";
  const std::string directory = linesOf({wide("GAMES.ZIP"), wide("QVD$$$$$.$$0  9000  Old")});
  FakeDos real, dry;
  for (FakeDos* dos : {&real, &dry}) {
    addScene(*dos, s, directory);
    dos->addFile("C:\\LISTS\\QVD$$$$$.$$0", std::string(4321, 'q'));
  }
  ASSERT_EQ(runUpdater(real, ""), 0);
  ASSERT_EQ(dryRun(dry), 0);
  const std::string written = real.contents(kDirectoryPath);
  const std::string entry = written.substr(written.rfind("QVD$$$$$.$$0"));
  ASSERT_NE(entry.find(" 4321 "), std::string::npos) << entry;
  EXPECT_NE(dry.console().find("+" + entry), std::string::npos) << dry.console();
}

// The diff, applied by patch --binary to the directory file, gives the
// file a real run writes, byte for byte, whatever the lines hold: an LF
// inside a line, a lone CR, a NUL, bytes 128 to 255, a last line with no
// line end, Ctrl-Z marks at the end. Held against the real patch too. The
// diff's own lines end as the host's text does, LF or CR LF; patch takes
// either.
TEST(DryRun, PatchAppliesTheDiffToTheBytesTheFileHolds) {
  const std::string games = wide("GAMES.ZIP"), old = wide("ALLFILES.ZIP  9000  Old");
  const std::string high = wide("CAF\xC3\xA9.ZIP \x80\xFE\xFF");
  const struct {
    const char* name;
    std::string directory;
  } cases[] = {
      {"CR LF lines", games + "\r\n" + old + "\r\n" + high + "\r\n"},
      {"an LF inside a kept line",
       games + "\r\n" + "TWO\nLINES.ZIP\r\n" + old + "\r\n" + high + "\r\n"},
      {"a lone CR", games + "\r" + old + "\r\n" + high + "\r\n"},
      {"a lone CR after the old entry", old + "\r" + games + "\r\n" + high + "\r\n"},
      {"a NUL", "GAM\0ES.ZIP\r\n" + old + "\r\n" + high + "\r\n"},
      {"no line end at the end", games + "\r\n" + old + "\r\n" + high},
      {"Ctrl-Z marks at the end", games + "\r\n" + old + "\r\n" + high + "\r\n\x1A\x1A"},
      {"a Ctrl-Z after the last line", games + "\r\n" + old + "\r\n" + high + "\x1A"},
      {"many lines, changes far apart",
       [&] {
         std::string many = games + "\r\n" + old + "\r\n";
         for (int i = 0; i < 40; ++i) many += wide("LINE" + std::to_string(i) + ".ZIP") + "\r\n";
         return many + "ODD\rLINE.ZIP\r\n" + high + "\r\n";
       }()},
      {"a lone CR early, the old entry far on",
       [&] {
         std::string many = "ODD\rLINE.ZIP\r\n" + games + "\r\n";
         for (int i = 0; i < 40; ++i) many += wide("LINE" + std::to_string(i) + ".ZIP") + "\r\n";
         return many + old + "\r\n" + high + "\r\n";
       }()},
  };
  for (const auto& c : cases)
    for (const std::string lineEnd : {"\n", "\r\n"}) {
      SCOPED_TRACE(c.name + std::string(lineEnd == "\n" ? ", LF" : ", CR LF"));
      FakeDos real, dry;
      addScene(real, Scene{}, c.directory);
      addScene(dry, Scene{}, c.directory);
      dry.setTextLineEnd(lineEnd);
      ASSERT_EQ(runUpdater(real, ""), 0) << real.errorOutput();
      ASSERT_EQ(dryRun(dry), 0) << dry.errorOutput();
      const std::string written = real.contents(kDirectoryPath);
      // Each header, hunk and note line ends as the host's text does.
      std::size_t own = 0;
      for (std::size_t at = 0; at < dry.console().size();) {
        const std::size_t end = dry.console().find('\n', at);
        const std::string line = dry.console().substr(at, end - at + 1);
        if (line.starts_with("--- ") || line.starts_with("+++ ") || line.starts_with("@@ ") ||
            line.starts_with("\\ ")) {
          ++own;
          EXPECT_TRUE(line.ends_with(lineEnd) && (lineEnd.size() == 2 || !line.ends_with("\r\n")))
              << line;
        }
        at = end == std::string::npos ? dry.console().size() : end + 1;
      }
      EXPECT_GE(own, 3u) << dry.console();
      EXPECT_EQ(applyUnifiedDiff(c.directory, dry.console()), written) << dry.console();

#ifndef _WIN32
      // The real patch, where the tests have a POSIX shell.
      const fs::path folder =
          fs::temp_directory_path() / ("queldar-patch-" + std::to_string(::getpid()));
      fs::create_directories(folder);
      const auto put = [&](const char* name, const std::string& bytes) {
        std::ofstream(folder / name, std::ios::binary) << bytes;
      };
      put("FILES.DIR", c.directory);
      put("diff", dry.console());
      const std::string command =
          "cd '" + folder.string() + "' && patch --binary --quiet FILES.DIR <diff >/dev/null 2>&1";
      EXPECT_EQ(std::system(command.c_str()), 0) << dry.console();
      std::ifstream patched(folder / "FILES.DIR", std::ios::binary);
      EXPECT_EQ(std::string(std::istreambuf_iterator<char>(patched), {}), written);
      fs::remove_all(folder);
#endif
    }
}

// A run that would write the file as it is shows nothing, as diff does.
TEST(DryRun, NoChangeShowsNothing) {
  FakeDos dos;
  addScene(dos, Scene{}, linesOf({wide("GAMES.ZIP"), entryLine("  12345")}));
  EXPECT_EQ(dryRun(dos), 0);
  EXPECT_EQ(dos.console(), "");
}

TEST(DryRun, AskedTwiceTheDiffIsTheSame) {
  FakeDos dos;
  addScene(dos, Scene{}, linesOf({wide("GAMES.ZIP"), wide("ALLFILES.ZIP  9000  Old")}));
  ASSERT_EQ(dryRun(dos), 0);
  const std::string first = dos.console();
  ASSERT_EQ(dryRun(dos), 0);
  EXPECT_EQ(dos.console(), first + first);
}

// A name over 200 bytes is cut in the header as the notice cuts a value, so
// that each header stays one line; the hunks are as they would be.
TEST(DryRun, ALongNameIsCutInTheHeader) {
  FakeDos dos;
  addScene(dos, Scene{}, linesOf({wide("GAMES.ZIP"), wide("ALLFILES.ZIP  9000  Old")}));
  DirectoryDiff diff(dos, kDirectoryPath);
  const std::string written = linesOf({wide("GAMES.ZIP"), entryLine("  12345")});
  diff.take({reinterpret_cast<const std::uint8_t*>(written.data()), written.size()});
  const std::string name = "C:\\" + std::string(300, 'N') + "\n";
  ASSERT_TRUE(diff.write(name, dos));
  const std::string shown = "C:\\" + std::string(197, 'N') + "...";
  EXPECT_TRUE(dos.console().starts_with("--- " + shown + "\n+++ " + shown +
                                        " (after the run)\n@@ -1,2 +1,2 @@\n"))
      << dos.console();
}

TEST(DiffHunks, ChangesShareAHunkWhenSixLinesOrFewerLieBetween) {
  struct Case {
    std::string name;
    std::deque<LeftOutLines> leftOut;
    std::uint64_t oldLines;
    std::uint64_t added;
    std::vector<DiffHunk> hunks;
  };
  const std::vector<Case> cases = {
      {"additions only", {}, 10, 2, {{7, 3, 7, 5, true}}},
      {"a line written otherwise: two in its place", {{5, 1, 2}}, 20, 0, {{2, 7, 2, 8, false}}},
      {"lines written otherwise, then the additions",
       {{2, 1, 2}, {12, 1, 0}},
       16,
       1,
       {{0, 6, 0, 7, false}, {9, 7, 10, 7, true}}},
      {"additions to nothing", {}, 0, 2, {{0, 0, 0, 2, true}}},
      {"the first line, context cut at the start", {{0, 1}}, 20, 0, {{0, 4, 0, 3, false}}},
      {"the last line and the additions", {{19, 1}}, 20, 2, {{16, 4, 16, 5, true}}},
      {"six lines between: one hunk", {{3, 2}, {11, 1}}, 30, 0, {{0, 15, 0, 12, false}}},
      {"seven lines between: two hunks",
       {{3, 2}, {12, 1}},
       30,
       0,
       {{0, 8, 0, 6, false}, {9, 7, 7, 6, false}}},
      {"far apart, as an old entry at the top",
       {{3, 2}},
       52,
       2,
       {{0, 8, 0, 6, false}, {49, 3, 47, 5, true}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DiffHunks hunks(c.leftOut, c.oldLines, c.added);
    std::vector<DiffHunk> made;
    for (auto hunk = hunks.next(); hunk; hunk = hunks.next()) made.push_back(*hunk);
    EXPECT_EQ(made, c.hunks);
  }
}

}  // namespace
}  // namespace queldar::updater
