// Whole runs of the updater against the in-memory DOS: what the console shows,
// which files are left and how, and the exit status of every way a run ends.
#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "board_paths.h"
#include "fake/AllocationFaults.h"
#include "fake/FakeDos.h"
#include "run_scene.h"
#include "updater/Configuration.h"
#include "updater/RunSequence.h"

namespace queldar::updater {
namespace {

using fake::CallKind;
using fake::FakeDos;
using namespace scene;

class UpdaterRun : public ::testing::Test {
 protected:
  void writeConfig(const Scene& s, const std::string& extra = "") {
    dos.addFile(kConfigPath, configText(s) + extra);
  }
  // Configuration, a files list of 12345 bytes and the directory file.
  void standardScene(const Scene& s, const std::vector<std::string>& directory) {
    addScene(dos, s, linesOf(directory));
  }
  int run(std::string_view tail = "") { return runUpdater(dos, tail); }

  FakeDos dos;
};

// ---- Memory ----

// Some steps do no input or output: only memory for their texts can fail
// there. Each allocation of a whole run is made to fail in turn; the step
// numbers that the generic message and the line on standard error show are
// then the steps in effect when memory ran out.
TEST_F(UpdaterRun, MemoryRunningOutIsToldByTheStepThatTookIt) {
  std::set<int> told;
  for (std::size_t nth = 1;; ++nth) {
    FakeDos fresh;
    addScene(fresh, Scene{}, linesOf({wide("GAMES.ZIP      34567  02-11-93  Games")}));
    int status = 0;
    bool failed = false;
    {
      const fake::FailingAllocation failing(nth);
      status = runUpdater(fresh, "");
      failed = failing.failed();
    }
    // However memory ran out, the run's last act on the console is to let
    // out what is held.
    EXPECT_EQ(fresh.consoleFlushCount(), 1u) << nth;
    EXPECT_EQ(fresh.lastConsoleFlush(), fresh.console().size()) << nth;
    if (!failed) {
      EXPECT_EQ(status, 0);
      break;
    }
    const std::string said = fresh.console() + fresh.errorOutput();
    for (const std::string_view shown : {"Weird Error # 7 at line ", "Out of memory in line "}) {
      for (auto at = said.find(shown); at != std::string::npos; at = said.find(shown, at + 1))
        told.insert(std::stoi(said.substr(at + shown.size())));
    }
  }
  // 0: the run's texts, before the console; 10: the date stamp and the
  // default name; 330: the progress lines.
  for (const int step : {0, 10, 330}) EXPECT_TRUE(told.contains(step)) << step;
}

// ---- Runs that do their whole job ----

TEST_F(UpdaterRun, PlainModeReplacesTheOldEntryAtTheEnd) {
  const std::vector<std::string> directory = {
      wide("Files of the Tinderbox"),
      wide("ALLFILES.ZIP    9000  03-01-93  Last month's list"),
      wide("  Tools and utilities"),
      wide("GAMES.ZIP      34567  02-11-93  Games of the month"),
  };
  standardScene(Scene{}, directory);

  EXPECT_EQ(run(), 0);
  EXPECT_EQ(dos.console(), kBanner + progressStart(kDirectoryPath) + kDone);
  EXPECT_EQ(dos.contents(kDirectoryPath),
            linesOf({directory[0], directory[2], directory[3], entryLine("  12345")}));
  EXPECT_FALSE(dos.exists(kTempPath));
  EXPECT_EQ(dos.openHandleCount(), 0u);
}

TEST_F(UpdaterRun, LeadLineModeDropsOldEntriesWithTheirLeadLines) {
  Scene s;
  s.leadText = "New uploads";
  const std::vector<std::string> directory = {
      wide("Files of the Tinderbox"),
      wide("  Archived lists  ."),
      wide("ALLFILES.ZIP    9000  03-01-93  Last month's list"),
      wide("  Games  ."),
      wide("GAMES.ZIP      34567  02-11-93  Games of the month"),
      wide("ALLFILES.ZIP    8000  02-01-93  An older list"),
      wide("TOOLS.ZIP      11111  01-05-93  Tools"),
  };
  standardScene(s, directory);

  EXPECT_EQ(run(), 0);
  EXPECT_EQ(dos.console(), kBanner + progressStart(kDirectoryPath) + kDone);
  const std::string leadLine = "  New uploads" + std::string(44, ' ') + "  .";
  EXPECT_EQ(dos.contents(kDirectoryPath), linesOf({directory[0], directory[3], directory[4],
                                                   directory[6], leadLine, entryLine("  12345")}));
  EXPECT_FALSE(dos.exists(kTempPath));
}

TEST_F(UpdaterRun, StepsTouchTheFilesInTheirOrder) {
  standardScene(Scene{}, {wide("GAMES.ZIP")});
  ASSERT_EQ(run(), 0);

  auto firstCall = [&](const std::string& path) {
    const auto& calls = dos.calls();
    for (std::size_t i = 0; i < calls.size(); ++i) {
      if (calls[i].path == path) return i;
    }
    return calls.size();
  };
  const auto config = firstCall(kConfigPath);
  const auto temp = firstCall(kTempPath);
  const auto list = firstCall(kListPath);
  const auto directory = firstCall(kDirectoryPath);
  EXPECT_LT(config, temp);
  EXPECT_LT(temp, list);
  EXPECT_LT(list, directory);
  EXPECT_LT(directory, dos.calls().size());
}

TEST_F(UpdaterRun, ConfigurationNameComesFromTheCommandTail) {
  Scene s;
  dos.addFile("C:\\MY.CFG", configText(s));
  dos.addFile(kListPath, std::string(12345, 'x'));
  dos.addFile(kDirectoryPath, linesOf({wide("GAMES.ZIP")}));

  EXPECT_EQ(run("  my.cfg  "), 0);
  EXPECT_EQ(dos.contents(kDirectoryPath), linesOf({wide("GAMES.ZIP"), entryLine("  12345")}));
}

TEST_F(UpdaterRun, ALeftoverTemporaryFileIsReplaced) {
  standardScene(Scene{}, {wide("GAMES.ZIP")});
  dos.addFile(kTempPath, std::string(2000, 'o'));

  EXPECT_EQ(run(), 0);
  EXPECT_EQ(dos.contents(kDirectoryPath), linesOf({wide("GAMES.ZIP"), entryLine("  12345")}));
}

// ---- Every message of failure reporting, as a run shows it ----

TEST_F(UpdaterRun, MissingConfigurationEndsTheRunBeforeAnyFileIsMade) {
  dos.addFile(kDirectoryPath, linesOf({wide("GAMES.ZIP")}));
  const auto before = dos.files();

  EXPECT_EQ(run(), 1);
  EXPECT_EQ(dos.console(),
            kBanner + "\r\n Configuration File QUELDAR.CFG Not Found/Invalid. \r\n\r\n");
  EXPECT_EQ(dos.files(), before);
}

TEST_F(UpdaterRun, ConfigurationMessageNamesTheFileThatWasTried) {
  struct Case {
    std::string tail;
    std::string configFile;  // what exists
    std::string contents;
    std::string shown;
  };
  const Scene s;
  const std::string five =
      linesOf({s.listDirectory, s.listName, s.directoryPath, s.suffix, s.description});
  const std::vector<Case> cases = {
      {"a b.cfg", "C:\\A.CFG", five + "NONE\r\n", "A B.CFG"},
      {"", kConfigPath, five, "QUELDAR.CFG"},
      {" short.cfg", "C:\\SHORT.CFG", five, "SHORT.CFG"},
      // LF line ends make the whole file one line.
      {"", kConfigPath,
       s.listDirectory + "\n" + s.listName + "\n" + s.directoryPath + "\n" + s.suffix + "\n" +
           s.description + "\nNONE\n",
       "QUELDAR.CFG"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tail);
    FakeDos fresh;
    fresh.addFile(c.configFile, c.contents);
    EXPECT_EQ(runUpdater(fresh, c.tail), 1);
    EXPECT_EQ(fresh.console(),
              kBanner + "\r\n Configuration File " + c.shown + " Not Found/Invalid. \r\n\r\n");
    EXPECT_EQ(fresh.files(), std::vector<std::string>{c.configFile});
    EXPECT_EQ(fresh.openHandleCount(), 0u);
  }
}

TEST_F(UpdaterRun, TemporaryFileThatCannotBeMadeEndsTheRun) {
  Scene s;
  s.directoryPath = "C:\\NOWHERE\\FILES.DIR";
  standardScene(s, {});

  EXPECT_EQ(run(), 1);
  EXPECT_EQ(dos.console(),
            kBanner +
                "\r\n Error Opening Temporary File 'C:\\NOWHERE\\QVD$$$$$.$$0'... Program "
                "Aborted.\r\n\r\n");
  EXPECT_FALSE(dos.exists("C:\\NOWHERE\\QVD$$$$$.$$0"));
}

TEST_F(UpdaterRun, DirectoryFileNamedLikeTheTemporaryFileIsLeftWhole) {
  // Opening it as the temporary file would cut it to nothing at the end.
  const std::string path = "C:\\BBS\\QVD$$$$$.$$0";
  const std::string original = linesOf({wide("GAMES.ZIP"), wide("ALLFILES.ZIP")});
  for (const std::string& named : {path, std::string("C:\\BBS\\qvd$$$$$.$$0")}) {
    SCOPED_TRACE(named);
    fake::FakeDos fresh;
    fresh.addDirectory("C:\\LISTS");
    fresh.addFile("C:\\LISTS\\ALLFILES.ZIP", "zip");
    fresh.addFile("C:\\QUELDAR.CFG",
                  "C:\\LISTS\r\nALLFILES.ZIP\r\n" + named + "\r\n\r\nThe list\r\nNONE\r\n");
    fresh.addFile(path, original);

    EXPECT_EQ(runUpdater(fresh, ""), 1);
    EXPECT_EQ(fresh.console(), kBanner + "\r\n Error Opening Temporary File '" +
                                   directoryPart(named) +
                                   "QVD$$$$$.$$0'... Program Aborted.\r\n\r\n");
    EXPECT_EQ(fresh.contents(path), original);
  }
}

// Older versions deleted the directory file before they renamed, so a run
// killed in between left the new directory under the temporary name alone.
TEST_F(UpdaterRun, NewDirectoryLeftWithoutItsDirectoryFileSurvivesTheNextRun) {
  standardScene(Scene{}, {wide("GAMES.ZIP")});
  const std::string newDirectory = linesOf({wide("GAMES.ZIP"), entryLine("  12345")});
  dos.deleteFromScene(kDirectoryPath);
  dos.addFile(kTempPath, newDirectory);

  // The next scheduled run must not empty the only copy of the directory.
  ASSERT_EQ(run(), 1);
  EXPECT_EQ(dos.console(), kBanner + "\r\n Error Opening Temporary File '" + kTempPath +
                               "'... Program Aborted.\r\n\r\n");
  EXPECT_EQ(dos.contents(kTempPath), newDirectory);
  EXPECT_FALSE(dos.exists(kDirectoryPath));
  EXPECT_EQ(dos.openHandleCount(), 0u);

  // Once the sysop has put it back, runs go on as before.
  dos.moveInScene(kTempPath, kDirectoryPath);
  EXPECT_EQ(runUpdater(dos, ""), 0);
  EXPECT_EQ(dos.contents(kDirectoryPath), newDirectory);
}

TEST_F(UpdaterRun, MissingFilesListIsReportedAndTheEntryShowsSizeZero) {
  writeConfig(Scene{});
  dos.addFile(kDirectoryPath, linesOf({wide("GAMES.ZIP")}));

  EXPECT_EQ(run(), 2);
  EXPECT_EQ(dos.console(), kBanner + kListMessage + progressStart(kDirectoryPath) + kDone);
  EXPECT_EQ(dos.contents(kDirectoryPath), linesOf({wide("GAMES.ZIP"), entryLine("      0")}));
}

TEST_F(UpdaterRun, FilesListOfNoBytesGivesSizeZeroWithoutMessage) {
  writeConfig(Scene{});
  dos.addFile(kListPath, "");
  dos.addFile(kDirectoryPath, linesOf({wide("GAMES.ZIP")}));

  EXPECT_EQ(run(), 0);
  EXPECT_EQ(dos.console(), kBanner + progressStart(kDirectoryPath) + kDone);
  EXPECT_EQ(dos.contents(kDirectoryPath), linesOf({wide("GAMES.ZIP"), entryLine("      0")}));
}

// The files list is open on channel 1 when measuring it fails; it is closed
// before the run goes on, so that the directory file can be opened there.
TEST_F(UpdaterRun, FilesListOpenedButNotMeasuredGivesSizeZero) {
  standardScene(Scene{}, {wide("GAMES.ZIP")});
  dos.failCall(CallKind::Seek, 1, platform::DosFailure{platform::AccessDenied, 5});

  EXPECT_EQ(run(), 2);
  EXPECT_EQ(dos.console(), kBanner + kListMessage + progressStart(kDirectoryPath) + kDone);
  EXPECT_EQ(dos.contents(kDirectoryPath), linesOf({wide("GAMES.ZIP"), entryLine("      0")}));
  EXPECT_EQ(dos.openHandleCount(), 0u);
}

// The host refuses a position beyond 32 bits: a files list of 4 GiB or more
// is too large for the size field like one of 2 GB.
TEST_F(UpdaterRun, FilesListBeyond32BitsIsCodeFiveAtStep380) {
  standardScene(Scene{}, {wide("GAMES.ZIP")});
  dos.failCall(CallKind::Seek, 2, platform::DosFailure{platform::InvalidFunction, 1});

  EXPECT_EQ(run(), 1);
  EXPECT_EQ(dos.console(), kBanner + progressStart(kDirectoryPath) +
                               "\r\n\r\n Weird Error # 5 at line 380 has occurred... "
                               "Program Aborted.\r\n\r\n");
  EXPECT_EQ(dos.contents(kDirectoryPath), linesOf({wide("GAMES.ZIP")}));
}

TEST_F(UpdaterRun, MissingFilesListAndDirectoryGiveBothMessages) {
  writeConfig(Scene{});
  dos.addDirectory("C:\\BBS");

  EXPECT_EQ(run(), 1);
  EXPECT_EQ(
      dos.console(),
      kBanner + kListMessage + progressStart(kDirectoryPath) +
          "\r\n Error Opening QVD Directory 'C:\\BBS\\FILES.DIR'... Program Aborted.\r\n\r\n");
  EXPECT_TRUE(dos.exists(kTempPath));
  EXPECT_EQ(dos.contents(kTempPath), "");
}

TEST_F(UpdaterRun, DirectoryMessageAlsoForAFailedReadLaterInTheCopy) {
  // Lines of 62 bytes with their ends fill the first block but for 16
  // bytes; the next needs the second read, which fails.
  const std::size_t whole = channels::kReadBlockSize / 62;
  std::vector<std::string> directory;
  for (std::size_t i = 0; i < whole + 30; ++i)
    directory.push_back(wide("LINE" + std::to_string(i)));
  standardScene(Scene{}, directory);
  dos.addFile(kTempPath, "left from an earlier run");
  dos.failCall(CallKind::Read, 3, platform::DosFailure{platform::AccessDenied, 5});

  EXPECT_EQ(run(), 1);
  EXPECT_EQ(
      dos.console(),
      kBanner + progressStart(kDirectoryPath) + board::glyphTurns(whole / 25) +
          "\r\n Error Opening QVD Directory 'C:\\BBS\\FILES.DIR'... Program Aborted.\r\n\r\n");
  EXPECT_EQ(dos.contents(kTempPath),
            linesOf(std::vector<std::string>(
                directory.begin(), directory.begin() + static_cast<std::ptrdiff_t>(whole))));
  EXPECT_EQ(dos.contents(kDirectoryPath), linesOf(directory));
}

// Lines after a Ctrl-Z, and Unix line ends that would drop lines or size the
// new entry by a joined line, stop the run with the directory message before
// anything is replaced.
TEST_F(UpdaterRun, DirectoryFileThatWouldLoseLinesIsLeftAsItWas) {
  struct Case {
    const char* name;
    std::string leadText;
    std::string directory;
  };
  std::vector<std::string> lines;
  for (int i = 0; i < 30; ++i) lines.push_back(wide("FILE" + std::to_string(i) + ".ZIP"));
  lines[3] = wide("ALLFILES.ZIP    9000  03-01-93  Old");
  std::string lfOnly;
  for (const std::string& line : lines) lfOnly += line + "\n";
  const std::string first = linesOf({lines.begin(), lines.begin() + 20});
  const std::string rest = linesOf({lines.begin() + 20, lines.end()});
  const std::vector<Case> cases = {
      {"Ctrl-Z after line 20", "NONE", first + "\x1A" + rest},
      {"Ctrl-Z at column 50", "NONE", first + rest.substr(0, 49) + "\x1A" + rest.substr(49)},
      {"LF line ends", "NONE", lfOnly},
      {"LF line ends, lead-line mode", "Uploads", lfOnly},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeDos fresh;
    addScene(fresh, Scene{.leadText = c.leadText}, c.directory);

    EXPECT_EQ(runUpdater(fresh, ""), 1);
    EXPECT_EQ(fresh.console(), kBanner + progressStart(kDirectoryPath) +
                                   "\r\n Error Opening QVD Directory 'C:\\BBS\\FILES.DIR'... "
                                   "Program Aborted.\r\n\r\n");
    EXPECT_EQ(fresh.contents(kDirectoryPath), c.directory);
    EXPECT_EQ(fresh.openHandleCount(), 0u);
  }
}

// The disk fills while copied lines are written: each writing step gives the
// same message, whatever line the full block falls in.
TEST_F(UpdaterRun, WriteFailuresWhileCopyingShowTheDiskFullMessage) {
  struct Case {
    const char* name;
    std::string leadText;
    std::vector<std::string> directory;
  };
  std::vector<std::string> singles, pairs;
  for (int i = 0; i < 20; ++i) singles.push_back(wide("FILE" + std::to_string(i) + ".ZIP"));
  for (int i = 0; i < 10; ++i) {
    pairs.push_back(wide("  Lead " + std::to_string(i)));
    pairs.push_back(wide("FILE" + std::to_string(i) + ".ZIP"));
  }
  const std::vector<Case> cases = {
      {"340: plain mode", "NONE", singles},
      {"360: pairs", "Uploads", pairs},
      {"365: single lines of the lead-line mode", "Uploads", singles},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeDos fresh;
    addScene(fresh, Scene{.leadText = c.leadText}, linesOf(c.directory));
    fresh.setCapacity('C', fresh.usedBytes('C') + 100);

    EXPECT_EQ(runUpdater(fresh, ""), 1);
    EXPECT_EQ(fresh.console(),
              kBanner + progressStart(kDirectoryPath) +
                  "\r\n\r\n Error Writing Temporary File 'C:\\BBS\\QVD$$$$$.$$0' (Disk Full)... "
                  "Program Aborted.\r\n\r\n");
    EXPECT_EQ(fresh.contents(kTempPath), linesOf(c.directory).substr(0, 100));
    EXPECT_EQ(fresh.contents(kDirectoryPath), linesOf(c.directory));
    EXPECT_EQ(fresh.openHandleCount(), 0u);
  }
}

TEST_F(UpdaterRun, TwoBlankLastLineFailsReadingItsFollowingLine) {
  Scene s;
  s.leadText = "Uploads";
  const std::vector<std::string> directory = {wide("GAMES.ZIP"), wide("  Lead line")};
  standardScene(s, directory);

  EXPECT_EQ(run(), 1);
  const std::string message = " Weird Error # 62 at line 350 has occurred... Program Aborted.";
  EXPECT_EQ(message.size(), 62u);
  EXPECT_EQ(dos.console(),
            kBanner + progressStart(kDirectoryPath) + "\r\n\r\n" + message + "\r\n\r\n");
  EXPECT_EQ(dos.contents(kDirectoryPath), linesOf(directory));
  EXPECT_EQ(dos.contents(kTempPath), linesOf({directory[0]}));
}

// Every way the new entry cannot be built is code 5 at step 380; the
// temporary file keeps what was written before the check.
TEST_F(UpdaterRun, NewEntryThatCannotBeBuiltIsCodeFiveAtStep380) {
  struct Case {
    const char* name;
    std::string leadText;
    std::string listName;
    std::size_t listSize;
    std::vector<std::string> directory;
    std::string tempAfter;
  };
  const std::string copied = linesOf({wide("GAMES.ZIP")});
  const std::vector<Case> cases = {
      {"reference length 35",
       "NONE",
       "ALLFILES.ZIP",
       100,
       {wide("GAMES.ZIP", 35)},
       linesOf({wide("GAMES.ZIP", 35)})},
      {"empty directory", "NONE", "ALLFILES.ZIP", 100, {}, ""},
      {"lead line mode, L 4: no lead line",
       "Uploads",
       "ALLFILES.ZIP",
       100,
       {"GAME"},
       linesOf({"GAME"})},
      {"lead line mode, L 5: lead line written",
       "Uploads",
       "ALLFILES.ZIP",
       100,
       {"GAMES"},
       linesOf({"GAMES", "    ."})},
      {"lead line mode, L 35",
       "Uploads",
       "ALLFILES.ZIP",
       100,
       {wide("GAMES", 35)},
       linesOf({wide("GAMES", 35), "  Uploads" + std::string(23, ' ') + "  ."})},
      {"name of 15 characters, written first",
       "NONE",
       "SUB\\ALLFILE.ZIP",
       100,
       {wide("GAMES.ZIP")},
       copied + "SUB\\ALLFILE.ZIP"},
      {"size of 1,000,000",
       "NONE",
       "ALLFILES.ZIP",
       1000000,
       {wide("GAMES.ZIP")},
       copied + "ALLFILES.ZIP  "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeDos fresh;
    Scene s;
    s.leadText = c.leadText;
    s.listName = c.listName;
    fresh.addFile(kConfigPath, configText(s));
    fresh.addFile("C:\\LISTS\\" + c.listName, std::string(c.listSize, 'x'));
    fresh.addFile(kDirectoryPath, linesOf(c.directory));

    EXPECT_EQ(runUpdater(fresh, ""), 1);
    EXPECT_EQ(fresh.console(), kBanner + progressStart(kDirectoryPath) +
                                   "\r\n\r\n Weird Error # 5 at line 380 has occurred... "
                                   "Program Aborted.\r\n\r\n");
    EXPECT_EQ(fresh.contents(kTempPath), c.tempAfter);
    EXPECT_EQ(fresh.contents(kDirectoryPath), linesOf(c.directory));
  }
}

TEST_F(UpdaterRun, FullDiskWhileEndingTheEntryLineShowsTheDiskFullMessage) {
  // 8 copied lines and the name field hold 510 bytes; the size field of
  // step 390 brings the 513th.
  std::vector<std::string> directory;
  for (int i = 0; i < 8; ++i) directory.push_back(wide("FILE" + std::to_string(i) + ".ZIP"));
  standardScene(Scene{}, directory);
  dos.setCapacity('C', dos.usedBytes('C') + 100);

  EXPECT_EQ(run(), 1);
  EXPECT_EQ(dos.console(),
            kBanner + progressStart(kDirectoryPath) +
                "\r\n\r\n Error Writing Temporary File 'C:\\BBS\\QVD$$$$$.$$0' (Disk Full)... "
                "Program Aborted.\r\n\r\n");
  EXPECT_EQ(dos.contents(kDirectoryPath), linesOf(directory));
}

TEST_F(UpdaterRun, FailuresAfterTheCopyGiveTheGenericMessage) {
  struct Case {
    const char* name;
    std::string message;
    std::function<void(FakeDos&)> fault;
    bool directoryKept;
    std::string tempLeft;  // under the temporary name; "-" for none
  };
  const std::vector<std::string> directory = {wide("GAMES.ZIP"), wide("TOOLS.ZIP")};
  const std::string complete = linesOf({directory[0], directory[1], entryLine("  12345")});
  const std::vector<Case> cases = {
      {"450: the close finds the disk full", " Weird Error # 61 at line 450 ",
       [](FakeDos& d) { d.setCapacity('C', d.usedBytes('C') + 50); }, true, complete.substr(0, 50)},
      {"460: the directory file is read-only", " Weird Error # 75 at line 460 ",
       [](FakeDos& d) { d.setAttributes(kDirectoryPath, platform::ReadOnlyAttribute); }, true,
       complete},
      {"460: the new file cannot take the name", " Weird Error # 58 at line 460 ",
       [](FakeDos& d) {
         d.failReplace(1, platform::ReplacementHalf::Move,
                       platform::DosFailure{platform::AccessDenied, 5});
       },
       true, complete},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeDos fresh;
    addScene(fresh, Scene{}, linesOf(directory));
    c.fault(fresh);

    EXPECT_EQ(runUpdater(fresh, ""), 1);
    EXPECT_EQ(fresh.console(), kBanner + progressStart(kDirectoryPath) + "\r\n\r\n" + c.message +
                                   "has occurred... Program Aborted.\r\n\r\n");
    EXPECT_EQ(fresh.exists(kDirectoryPath), c.directoryKept);
    if (c.directoryKept) {
      EXPECT_EQ(fresh.contents(kDirectoryPath), linesOf(directory));
    }
    EXPECT_EQ(fresh.contents(kTempPath), c.tempLeft);
  }
}

// ---- The fatal report ----

TEST_F(UpdaterRun, FailureWhileReportingEndsWithTheFatalReport) {
  const Scene s;
  dos.addFile(kConfigPath,
              linesOf({s.listDirectory, s.listName, s.directoryPath, s.suffix, s.description}));
  // The reporter's close of the configuration file is the first close.
  dos.failCall(CallKind::Close, 1, platform::DosFailure{platform::AccessDenied, 5});

  EXPECT_EQ(run(), 255);
  EXPECT_EQ(dos.console(),
            kBanner +
                "\r\nPath/File access error in line 9999 of module QUELDAR  at address "
                "270F:004B\r\n");
}

TEST_F(UpdaterRun, FailureWhileClosingAfterAMessageEndsWithTheFatalReport) {
  // Code 5 at step 380 ends the run with the copy still in the buffer; the
  // disk takes only part of it when the channels are closed.
  standardScene(Scene{}, {wide("GAMES.ZIP", 35)});
  dos.setCapacity('C', dos.usedBytes('C') + 10);

  EXPECT_EQ(run(), 255);
  EXPECT_EQ(dos.console(),
            kBanner + progressStart(kDirectoryPath) +
                "\r\n\r\n Weird Error # 5 at line 380 has occurred... Program Aborted.\r\n\r\n" +
                "\r\nDisk full in line 9999 of module QUELDAR  at address 270F:003D\r\n");
  EXPECT_EQ(dos.contents(kTempPath), linesOf({wide("GAMES.ZIP", 35)}).substr(0, 10));
}

TEST_F(UpdaterRun, FatalReportAsksForAKeyOnlyWhenBothEndsAreTheConsole) {
  struct Case {
    bool input;
    bool output;
  };
  const std::string report =
      "\r\nDisk full in line 9999 of module QUELDAR  at address 270F:003D\r\n";
  for (const Case c :
       {Case{true, true}, Case{true, false}, Case{false, true}, Case{false, false}}) {
    SCOPED_TRACE(std::to_string(c.input) + std::to_string(c.output));
    FakeDos fresh;
    const Scene s;
    fresh.addFile(kConfigPath, configText(s));
    fresh.addFile(kListPath, "x");
    fresh.addFile(kDirectoryPath, linesOf({wide("GAMES.ZIP", 35)}));
    fresh.setCapacity('C', fresh.usedBytes('C') + 10);
    fresh.setIsConsole(0, c.input);
    fresh.setIsConsole(1, c.output);

    EXPECT_EQ(runUpdater(fresh, ""), 255);
    const std::string& console = fresh.console();
    const auto at = console.find(report);
    ASSERT_NE(at, std::string::npos);
    const std::string tail = console.substr(at + report.size());
    if (c.input && c.output) {
      EXPECT_EQ(tail, "\r\nHit any key to return to system\r\n");
      const std::size_t beforeLastLineEnd = console.size() - 2;
      EXPECT_EQ(fresh.pauses(), std::vector<std::size_t>{beforeLastLineEnd});
      EXPECT_EQ(fresh.typeAheadDiscards(), std::vector<std::size_t>{beforeLastLineEnd});
    } else {
      EXPECT_EQ(tail, "");
      EXPECT_TRUE(fresh.pauses().empty());
      EXPECT_TRUE(fresh.typeAheadDiscards().empty());
    }
  }
}

}  // namespace
}  // namespace queldar::updater
