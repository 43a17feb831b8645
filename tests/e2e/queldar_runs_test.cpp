// The program on real files: how configuration names reach host files, what
// a run writes to the console and leaves on disk, and how it ends.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "e2e/Board.h"
#include "e2e/ChildRun.h"

namespace queldar::e2e {
namespace {

// The new entry at the reference length 60 of the last line read.
std::string newEntry(const std::string& sizeField, const std::string& stamp) {
  return "ALLFILES.ZIP  " + sizeField + "  " + stamp + "  List of all files on thi ABC";
}
std::string newDirectory(const std::string& stamp, const std::string& sizeField = "    777") {
  return crlfLines({kFooLine, kBarLine, newEntry(sizeField, stamp)});
}

std::string successConsole(const Board& board) {
  return console::kBanner + console::progressStart(board.directoryLine) + console::kDone;
}

// The directory file is the new one, and nothing else was left behind.
void expectReplaced(const Board& board, const std::string& stamp,
                    const std::string& sizeField = "    777") {
  EXPECT_EQ(readFile(board.directoryFile), newDirectory(stamp, sizeField));
  EXPECT_FALSE(fs::exists(fs::symlink_status(board.temporaryFile())));
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(board.directoryFile.parent_path()))
    names.push_back(entry.path().filename().string());
  EXPECT_EQ(std::count(names.begin(), names.end(), board.directoryFile.filename().string()), 1);
  for (const std::string& name : names)
    EXPECT_NE(platform::dosUpper(name), kTemporaryName) << "left behind: " << name;
}

// The run stops at the temporary file in the working directory.
std::string stoppedAtTheTemporaryFile(const Board&) {
  return console::kBanner + "\r\n Error Opening Temporary File '" + std::string(kTemporaryName) +
         "'... Program Aborted.\r\n\r\n";
}

void expectUnchanged(const Board& board) {
  EXPECT_EQ(readFile(board.directoryFile), kOldDirectory);
}

struct RunCase {
  std::string name;
  std::function<void(Board&)> arrange = [](Board&) {};  // before the board is written
  std::function<void(Board&)> afterWrite = [](Board&) {};
  int exitStatus = 0;
  // Exact console bytes; the stamp is today's.
  std::function<std::string(const Board&)> console = successConsole;
  std::function<void(const Board&, const std::string& stamp)> verify =
      [](const Board& board, const std::string& stamp) { expectReplaced(board, stamp); };
  std::optional<rlim_t> fileSizeLimit;
  std::vector<int> closedDescriptors;
  ConsoleReader reader = ConsoleReader::ReadsAll;
  StandardOutput output = StandardOutput::Pipe;
  // Exact bytes on standard error. Without them: nothing after a normal
  // end, otherwise one notice line that gives the exit status.
  std::optional<std::function<std::string(const Board&)>> notice;
};

void PrintTo(const RunCase& c, std::ostream* os) { *os << c.name; }

std::string runCaseName(const ::testing::TestParamInfo<RunCase>& info) { return info.param.name; }

class ProgramRun : public ::testing::TestWithParam<RunCase> {};

TEST_P(ProgramRun, ConsoleFilesAndExitStatus) {
  const RunCase& c = GetParam();
  Board board;
  ASSERT_FALSE(board.root.empty());
  c.arrange(board);
  board.write();
  c.afterWrite(board);

  const std::string before = todayStamp();
  ChildOptions options = ChildOptions::in(board.workingDirectory);
  options.arguments = board.arguments;
  options.fileSizeLimit = c.fileSizeLimit;
  options.closedDescriptors = c.closedDescriptors;
  options.reader = c.reader;
  options.output = c.output;
  ChildResult result = runQueldar(options);
  const std::string after = todayStamp();
  // A run across midnight may carry either date.
  const std::string stamp =
      result.output.find(after) != std::string::npos || before != after ? after : before;

  EXPECT_EQ(result.signal, 0);
  EXPECT_EQ(result.exitStatus, c.exitStatus);
  if (c.reader == ConsoleReader::ReadsAll) {
    EXPECT_EQ(result.output, c.console(board));
  } else if (c.reader == ConsoleReader::GoesAwayAfterFirstLine) {
    EXPECT_EQ(result.output, "\r\n");
  }
  if (c.notice) {
    EXPECT_EQ(result.errors, (*c.notice)(board));
  } else if (c.exitStatus == 0) {
    EXPECT_EQ(result.errors, "");
  } else {
    EXPECT_TRUE(result.errors.starts_with("queldar: ")) << result.errors;
    EXPECT_TRUE(result.errors.ends_with(" (exit " + std::to_string(c.exitStatus) + ")\n"))
        << result.errors;
  }
  c.verify(board, stamp);
}

// The notice of a run that did not end normally: the report, with its cause
// after a colon, and what became of the files.
std::string notice(const std::string& report, const std::string& outcome, int status) {
  return "queldar: QUELDAR.CFG: " + report + "; " + outcome + " (exit " + std::to_string(status) +
         ")\n";
}
const std::string kNothingChanged = "nothing was changed";
const std::string kTemporaryLeft = "the directory file is unchanged; the temporary file '" +
                                   std::string(kTemporaryName) + "' is left";
const std::string kTakenFromCurrentFolder =
    "; a name that does not begin at a drive's root is taken from the current folder: cd to the "
    "board's folder first, or write it from C:\\";
std::string configurationNotice(const Board& board) {
  return notice("Configuration File QUELDAR.CFG Not Found/Invalid: no such file (looked for '" +
                    (board.root / "QUELDAR.CFG").string() + "')" + kTakenFromCurrentFolder,
                kNothingChanged, 1);
}
std::string missingListNotice(const Board& board) {
  return notice("Error Opening Archived File List '" + board.listDirectoryLine +
                    "\\ALLFILES.ZIP'... Continuing: no such file (looked for '" +
                    (board.listFile.parent_path() / "ALLFILES.ZIP").string() + "')",
                "the directory file was updated with size 0 for the files list", 2);
}
const std::string kNoDosFormNotice = notice(
    "Configuration File QUELDAR.CFG Not Found/Invalid: no such drive, or the current folder has "
    "no DOS name",
    kNothingChanged, 1);

RunCase& add(std::vector<RunCase>& cases, std::string name) {
  cases.emplace_back();
  cases.back().name = std::move(name);
  return cases.back();
}

std::vector<RunCase> runCases() {
  std::vector<RunCase> cases;

  add(cases, "UpperCaseConfigurationFindsLowerCaseHostFiles");

  {
    RunCase& c = add(cases, "LongHostDirectoryNameReachedThroughItsDosForm");
    c.arrange = [](Board& board) {
      board.directoryFile = board.root / "downloads" / "files.dir";
      board.listFile = board.root / "downloads" / "allfiles.zip";
      board.listDirectoryLine = "DOWNLOAD.S";
      board.directoryLine = board.dosRoot + "\\DOWNLOAD.S\\FILES.DIR";
    };
  }

  {
    RunCase& c = add(cases, "AbsolutePathsWithForwardSlashes");
    c.arrange = [](Board& board) {
      board.configFile = board.root / "etc" / "board.cfg";
      board.arguments = {(board.root / "etc" / "board.cfg").string()};
      board.listDirectoryLine = (board.root / "lists").string();
      // Without a backslash the temporary file goes to the working
      // directory, which here is the directory file's own.
      board.directoryLine = (board.root / "files.dir").string();
    };
  }

  {
    RunCase& c = add(cases, "ReplacementKeepsHostNameModeAndOwner");
    c.afterWrite = [](Board& board) {
      ::chmod(board.directoryFile.c_str(), 0640);
      if (::geteuid() == 0) {
        ASSERT_EQ(::chown(board.directoryFile.c_str(), 4321, 4322), 0);
      }
    };
    c.verify = [](const Board& board, const std::string& stamp) {
      expectReplaced(board, stamp);
      struct stat status {};
      ASSERT_EQ(::stat(board.directoryFile.c_str(), &status), 0);
      EXPECT_EQ(status.st_mode & 07777, 0640u);
      if (::geteuid() == 0) {
        EXPECT_EQ(status.st_uid, 4321u);
        EXPECT_EQ(status.st_gid, 4322u);
      }
    };
  }

  // The configured name gets the new file, every other name keeps the old
  // content.
  {
    RunCase& c = add(cases, "HardLinkOfTheDirectoryFileKeepsTheOldContent");
    c.afterWrite = [](Board& board) {
      fs::create_hard_link(board.directoryFile, board.root / "mirror.dir");
    };
    c.verify = [](const Board& board, const std::string& stamp) {
      expectReplaced(board, stamp);
      EXPECT_EQ(readFile(board.root / "mirror.dir"), kOldDirectory);
    };
  }

  {
    RunCase& c = add(cases, "SymbolicLinkAsDirectoryFileIsReplacedByAFile");
    c.arrange = [](Board& board) { board.directoryFile = board.root / "real.dir"; };
    c.afterWrite = [](Board& board) { fs::create_symlink("real.dir", board.root / "files.dir"); };
    c.verify = [](const Board& board, const std::string& stamp) {
      EXPECT_FALSE(fs::is_symlink(board.root / "files.dir"));
      EXPECT_EQ(readFile(board.root / "files.dir"), newDirectory(stamp));
      EXPECT_EQ(readFile(board.root / "real.dir"), kOldDirectory);
    };
  }

  {
    RunCase& c = add(cases, "ReadOnlyDirectoryFileIsNotDeleted");
    c.afterWrite = [](Board& board) { ::chmod(board.directoryFile.c_str(), 0444); };
    c.exitStatus = 1;
    c.console = [](const Board& board) {
      return console::kBanner + console::progressStart(board.directoryLine) +
             console::genericFailure(75, 460);
    };
    c.verify = [](const Board& board, const std::string& stamp) {
      expectUnchanged(board);
      EXPECT_EQ(readFile(board.temporaryFile()), newDirectory(stamp));
      // Until it replaces the directory file, only its owner may read it.
      struct stat status {};
      ASSERT_EQ(::stat(board.temporaryFile().c_str(), &status), 0);
      EXPECT_EQ(status.st_mode & 07777, 0600u);
    };
    c.notice = [](const Board& board) {
      return notice(
          "Weird Error # 75 at line 460 has occurred... Program Aborted: the directory file "
          "'FILES.DIR' is read-only: make it writable: chmod u+w -- '" +
              board.directoryFile.string() + "'",
          kTemporaryLeft, 1);
    };
  }

  {
    RunCase& c = add(cases, "MissingDirectoryOfTheDirectoryFile");
    c.arrange = [](Board& board) { board.directoryLine = board.dosRoot + "\\NOSUCH\\FILES.DIR"; };
    c.exitStatus = 1;
    c.console = [](const Board& board) {
      return console::kBanner + "\r\n Error Opening Temporary File '" + board.dosRoot +
             "\\NOSUCH\\" + kTemporaryName + "'... Program Aborted.\r\n\r\n";
    };
    c.verify = [](const Board& board, const std::string&) { expectUnchanged(board); };
    c.notice = [](const Board& board) {
      return notice("Error Opening Temporary File '" + board.dosRoot + "\\NOSUCH\\" +
                        kTemporaryName + "'... Program Aborted: its folder does not exist",
                    kNothingChanged, 1);
    };
  }

  // Two host files reach FILES.DIR: the run reads the one whose name sorts
  // first, and replacing it would leave the other reaching the name.
  {
    RunCase& c = add(cases, "RenameOntoAnExistingFileIsRefused");
    c.arrange = [](Board& board) { board.directoryFile = board.root / "FILES.DIR"; };
    c.afterWrite = [](Board& board) { writeFile(board.root / "files.dir", "the other one"); };
    c.exitStatus = 1;
    c.console = [](const Board& board) {
      return console::kBanner + console::progressStart(board.directoryLine) +
             console::genericFailure(58, 460);
    };
    c.verify = [](const Board& board, const std::string& stamp) {
      expectUnchanged(board);
      EXPECT_EQ(readFile(board.root / "files.dir"), "the other one");
      EXPECT_EQ(readFile(board.temporaryFile()), newDirectory(stamp));
    };
    c.notice = [](const Board&) {
      return notice("Weird Error # 58 at line 460 has occurred... Program Aborted", kTemporaryLeft,
                    1);
    };
  }

  // Forward slashes only: the temporary file is made in the working
  // directory, here on another file system than the directory file.
  {
    RunCase& c = add(cases, "RenameAcrossFileSystemsKeepsTheDirectoryFile");
    c.arrange = [](Board& board) {
      char name[] = "/dev/shm/qeXXXXXX";
      ASSERT_NE(::mkdtemp(name), nullptr);
      board.directoryFile = fs::path(name) / "files.dir";
      board.directoryLine = board.directoryFile.string();
    };
    c.exitStatus = 1;
    c.console = [](const Board& board) {
      return console::kBanner + console::progressStart(board.directoryLine) +
             console::genericFailure(74, 460);
    };
    c.verify = [](const Board& board, const std::string& stamp) {
      expectUnchanged(board);
      EXPECT_EQ(readFile(board.root / kTemporaryName), newDirectory(stamp));
      fs::remove_all(board.directoryFile.parent_path());
    };
  }

  {
    RunCase& c = add(cases, "LinkPlantedUnderTheTemporaryNameIsLeftAlone");
    c.afterWrite = [](Board& board) {
      writeFile(board.root / "victim.txt", "precious");
      fs::create_symlink("victim.txt", board.temporaryFile());
    };
    c.exitStatus = 1;
    c.console = stoppedAtTheTemporaryFile;
    c.verify = [](const Board& board, const std::string&) {
      expectUnchanged(board);
      EXPECT_TRUE(fs::is_symlink(board.temporaryFile()));
      EXPECT_EQ(readFile(board.root / "victim.txt"), "precious");
    };
    c.notice = [](const Board& board) {
      return notice("Error Opening Temporary File '" + std::string(kTemporaryName) +
                        "'... Program Aborted: the temporary file '" + kTemporaryName +
                        "' is a symbolic link: remove it (rm -- '" +
                        board.temporaryFile().string() + "')",
                    kNothingChanged, 1);
    };
  }

  // Another account links a file of root's to the temporary name: neither
  // the file nor the directory file is touched.
  {
    RunCase& c = add(cases, "HardLinkPlantedUnderTheTemporaryNameIsLeftAlone");
    c.afterWrite = [](Board& board) {
      writeFile(board.root / "victim.txt", "precious");
      ::chmod((board.root / "victim.txt").c_str(), 0600);
      fs::create_hard_link(board.root / "victim.txt", board.temporaryFile());
    };
    c.exitStatus = 1;
    c.console = stoppedAtTheTemporaryFile;
    c.verify = [](const Board& board, const std::string&) {
      expectUnchanged(board);
      EXPECT_EQ(readFile(board.root / "victim.txt"), "precious");
      EXPECT_EQ(fs::hard_link_count(board.root / "victim.txt"), 2u);
    };
  }

  // A temporary file that some other account owns is not this run's to cut.
  {
    RunCase& c = add(cases, "TemporaryFileOfAnotherOwnerIsLeftAlone");
    c.afterWrite = [](Board& board) {
      writeFile(board.temporaryFile(), "someone else's");
      ::chmod(board.temporaryFile().c_str(), 0666);
      if (::geteuid() == 0) (void)::chown(board.temporaryFile().c_str(), 4321, 4321);
    };
    if (::geteuid() == 0) {
      c.exitStatus = 1;
      c.console = stoppedAtTheTemporaryFile;
      c.verify = [](const Board& board, const std::string&) {
        expectUnchanged(board);
        EXPECT_EQ(readFile(board.temporaryFile()), "someone else's");
      };
    }
  }

  // Started with standard output closed (`queldar >&-`), or with all three
  // standard descriptors closed: no file the run opens takes their place.
  for (const auto& [name, closed] :
       {std::pair{"StandardOutputClosed", std::vector{1}},
        std::pair{"AllStandardDescriptorsClosed", std::vector{0, 1, 2}}}) {
    RunCase& c = add(cases, name);
    c.closedDescriptors = closed;
    c.console = [](const Board&) { return std::string(); };
  }

  // 100 lines of 62 bytes do not fit under a limit of 1024 bytes: the third
  // block, written while the 25th line is copied, is refused.
  {
    RunCase& c = add(cases, "FileSizeLimitIsAFullDisk");
    c.afterWrite = [](Board& board) {
      std::vector<std::string> lines(100, kFooLine);
      writeFile(board.directoryFile, crlfLines(lines));
    };
    c.exitStatus = 1;
    c.console = [](const Board& board) {
      return console::kBanner + console::progressStart(board.directoryLine) +
             "\r\n\r\n Error Writing Temporary File '" + kTemporaryName +
             "' (Disk Full)... Program Aborted.\r\n\r\n";
    };
    c.verify = [](const Board& board, const std::string&) {
      EXPECT_EQ(readFile(board.directoryFile), crlfLines(std::vector(100, kFooLine)));
      EXPECT_EQ(fs::file_size(board.temporaryFile()), 1024u);
    };
    c.fileSizeLimit = 1024;
    c.notice = [](const Board&) {
      return notice("Error Writing Temporary File '" + std::string(kTemporaryName) +
                        "' (Disk Full)... Program Aborted",
                    kTemporaryLeft, 1);
    };
  }

  {
    RunCase& c = add(cases, "ConsoleGoneBeforeTheFirstByte");
    c.reader = ConsoleReader::GoesAwayAtOnce;
  }

  {
    RunCase& c = add(cases, "ConsoleGoneAfterTheFirstLine");
    c.reader = ConsoleReader::GoesAwayAfterFirstLine;
  }

  // Relative names cannot be made into DOS paths there, the default
  // configuration file name among them.
  {
    RunCase& c = add(cases, "WorkingDirectoryWithoutDosForm");
    c.arrange = [](Board& board) {
      board.workingDirectory = board.root / "site.v2.old";
      board.configFile = board.workingDirectory / "queldar.cfg";
    };
    c.exitStatus = 1;
    c.console = [](const Board&) {
      return console::kBanner + "\r\n Configuration File QUELDAR.CFG Not Found/Invalid. \r\n\r\n";
    };
    c.verify = [](const Board& board, const std::string&) {
      expectUnchanged(board);
      EXPECT_EQ(
          std::distance(fs::directory_iterator(board.workingDirectory), fs::directory_iterator()),
          1);
    };
    c.notice = [](const Board&) { return kNoDosFormNotice; };
  }

  {
    RunCase& c = add(cases, "MissingConfigurationFile");
    c.afterWrite = [](Board& board) { fs::remove(board.configFile); };
    c.exitStatus = 1;
    c.console = [](const Board&) {
      return console::kBanner + "\r\n Configuration File QUELDAR.CFG Not Found/Invalid. \r\n\r\n";
    };
    c.verify = [](const Board& board, const std::string&) {
      expectUnchanged(board);
      EXPECT_FALSE(fs::exists(board.temporaryFile()));
    };
    c.notice = configurationNotice;
  }

  {
    RunCase& c = add(cases, "MissingFilesListGivesSizeZero");
    c.afterWrite = [](Board& board) { fs::remove(board.listFile); };
    c.exitStatus = 2;
    c.console = [](const Board& board) {
      return console::kBanner + "\r\n Error Opening Archived File List '" +
             board.listDirectoryLine + "\\ALLFILES.ZIP'... Continuing.\r\n\r\n" +
             console::progressStart(board.directoryLine) + console::kDone;
    };
    c.verify = [](const Board& board, const std::string& stamp) {
      expectReplaced(board, stamp, "      0");
    };
    c.notice = missingListNotice;
  }

  // Code 5 at step 380 ends the run with the copy still buffered; closing
  // the temporary file then meets the file size limit.
  {
    RunCase& c = add(cases, "FullDiskWhileClosingAfterAMessageIsTheFatalReport");
    c.afterWrite = [](Board& board) {
      writeFile(board.directoryFile, crlfLines({kFooLine, padded("BAR.ZIP", 35)}));
    };
    c.exitStatus = 255;
    c.console = [](const Board& board) {
      return console::kBanner + console::progressStart(board.directoryLine) +
             console::genericFailure(5, 380) +
             "\r\nDisk full in line 9999 of module QUELDAR  at address 270F:003D\r\n";
    };
    c.verify = [](const Board& board, const std::string&) {
      EXPECT_EQ(readFile(board.directoryFile), crlfLines({kFooLine, padded("BAR.ZIP", 35)}));
      EXPECT_EQ(fs::file_size(board.temporaryFile()), 10u);
    };
    c.fileSizeLimit = 10;
    c.notice = [](const Board&) {
      return notice("Disk full in line 9999 of module QUELDAR  at address 270F:003D",
                    kTemporaryLeft, 255);
    };
  }

  // The console's bytes are the same whatever standard output is. A file
  // cannot take a case of the file size limit: the limit would cut it too.
  const std::size_t toPipes = cases.size();
  for (std::size_t i = 0; i < toPipes; ++i) {
    if (cases[i].reader != ConsoleReader::ReadsAll) continue;
    for (const StandardOutput output : {StandardOutput::File, StandardOutput::Terminal}) {
      if (output == StandardOutput::File && cases[i].fileSizeLimit) continue;
      RunCase c = cases[i];
      c.name += std::string("_To") + nameOf(output);
      c.output = output;
      cases.push_back(std::move(c));
    }
  }
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Cases, ProgramRun, ::testing::ValuesIn(runCases()), runCaseName);

// systemd connects standard error to the journal and names that stream in
// JOURNAL_STREAM; only then does the notice carry the priority prefix.
TEST(ExitNotice, CarriesTheJournalPriorityOnlyWhenStandardErrorIsTheJournal) {
  struct Case {
    std::string name;
    bool removeList;
    bool journal;
    std::vector<std::string> environment;
    int status;
    std::string prefix;
  };
  const std::vector<Case> cases = {
      {"error", false, true, {}, 1, "<3>"},
      {"warning", true, true, {}, 2, "<4>"},
      {"inherited from elsewhere", false, false, {"JOURNAL_STREAM=1:1"}, 1, ""},
      {"not a stream name", false, false, {"JOURNAL_STREAM=journal"}, 1, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Board board;
    ASSERT_FALSE(board.root.empty());
    board.write();
    if (c.removeList) {
      fs::remove(board.listFile);
    } else {
      fs::remove(board.configFile);
    }
    ChildOptions options = ChildOptions::in(board.root);
    options.standardErrorIsJournal = c.journal;
    options.environment = c.environment;
    const ChildResult result = runQueldar(options);
    EXPECT_EQ(result.exitStatus, c.status);
    const std::string expected =
        c.removeList ? missingListNotice(board) : configurationNotice(board);
    EXPECT_EQ(result.errors, c.prefix + expected);
  }

  Board board;
  ASSERT_FALSE(board.root.empty());
  board.write();
  ChildOptions options = ChildOptions::in(board.root);
  options.standardErrorIsJournal = true;
  const ChildResult result = runQueldar(options);
  EXPECT_EQ(result.exitStatus, 0);
  EXPECT_EQ(result.errors, "") << "a normal end tells the journal nothing";
}

// The program's own options are whole command lines; they print their text
// and touch no file. Anything else names the configuration file as ever.
TEST(CommandLine, OptionsPrintTheirTextAndEverythingElseNamesTheConfiguration) {
  struct Case {
    std::vector<std::string> arguments;
    std::string starts;  // the start of standard output
    int status;
  };
  const std::string usage = "Usage: queldar [--backup] [CONFIG-FILE]\n";
  const std::string version = "queldar 1.35\nCopyright (c) QUELDAR contributors.";
  const std::vector<Case> cases = {
      {{"--help"}, usage, 0},
      {{"-h"}, usage, 0},
      {{"/?"}, usage, 0},
      {{"--version"}, version, 0},
      {{"--HELP"}, console::kBanner + "\r\n Configuration File --HELP Not Found/Invalid. ", 1},
      {{"-H"}, console::kBanner + "\r\n Configuration File -H Not Found/Invalid. ", 1},
      {{"--help", "now"},
       console::kBanner + "\r\n Configuration File --HELP NOW Not Found/Invalid. ",
       1},
      {{" --version"},
       console::kBanner + "\r\n Configuration File --VERSION Not Found/Invalid. ",
       1},
      {{"/??"}, console::kBanner + "\r\n Configuration File /?? Not Found/Invalid. ", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments.front() + " (" + std::to_string(c.arguments.size()) + " words)");
    Board board;
    ASSERT_FALSE(board.root.empty());
    board.write();
    ChildOptions options = ChildOptions::in(board.root);
    options.arguments = c.arguments;
    const ChildResult result = runQueldar(options);
    EXPECT_EQ(result.exitStatus, c.status);
    EXPECT_TRUE(result.output.starts_with(c.starts)) << result.output;
    if (c.status == 0) {
      EXPECT_TRUE(result.output.ends_with(c.starts == usage ? "See queldar(1).\n" : "warranty.\n"));
      EXPECT_EQ(result.errors, "");
    }
    expectUnchanged(board);
    EXPECT_FALSE(fs::exists(board.temporaryFile()));
  }
}

// Under a tight memory limit (`ulimit -v`) the run either does its job, ends
// with a message, or, with no console yet, ends with status 255 and one line
// on standard error; it never dies of a signal, and the directory file is
// replaced only by a run that completes. Limits rise in steps of 8 KB from
// where the host cannot even load the program to where every run completes.
void expectEveryLimitEndsTheRunOnItsOwn(StandardOutput output) {
  SCOPED_TRACE(nameOf(output));
  constexpr rlim_t kStep = 8 * 1024;
  std::map<int, int> statuses;
  int completedInARow = 0;
  for (rlim_t limit = 2048 * 1024; limit < 64 * 1024 * 1024 && completedInARow < 16;
       limit += kStep) {
    SCOPED_TRACE("limit " + std::to_string(limit / 1024) + " KB");
    Board board;
    ASSERT_FALSE(board.root.empty());
    board.write();
    ChildOptions options = ChildOptions::in(board.root);
    options.addressSpaceLimit = limit;
    options.output = output;
    const ChildResult result = runQueldar(options);
    ASSERT_EQ(result.signal, 0) << result.errors;
    completedInARow = result.exitStatus == 0 ? completedInARow + 1 : 0;
    // The host's loader gives up before the program starts.
    if (result.exitStatus == 127 && result.output.empty() &&
        (result.errors.find("loading shared libraries") != std::string::npos ||
         result.errors.find("cannot allocate") != std::string::npos))
      continue;
    ++statuses[result.exitStatus];
    switch (result.exitStatus) {
      case 0:
        EXPECT_EQ(result.output, successConsole(board));
        expectReplaced(board, todayStamp());
        break;
      case 1: expectUnchanged(board); break;
      case 255:
        expectUnchanged(board);
        // Before the console: the notice of the fatal report's line, with no
        // configuration file named yet; after it, the notice that repeats the
        // report.
        if (result.errors.starts_with("queldar: Out of memory in line ")) {
          EXPECT_EQ(result.output, "");
          EXPECT_TRUE(result.errors.ends_with("; nothing was changed (exit 255)\n"))
              << result.errors;
        } else {
          EXPECT_TRUE(result.errors.starts_with("queldar: QUELDAR.CFG: Out of memory in line "))
              << result.errors;
        }
        EXPECT_EQ(std::count(result.errors.begin(), result.errors.end(), '\n'), 1) << result.errors;
        break;
      default: ADD_FAILURE() << "exit status " << result.exitStatus << ": " << result.errors;
    }
  }
  EXPECT_EQ(completedInARow, 16);
  EXPECT_GT(statuses[255], 0);
  EXPECT_GT(statuses[0], 0);
  for (const auto& [status, count] : statuses)
    std::printf("[ memory   ] %s: exit status %d: %d limits\n", nameOf(output), status, count);
}

TEST(MemoryLimit, EveryLimitEndsTheRunOnItsOwn) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the sanitizers need more address space than any limit tested";
#endif
  for (const StandardOutput output :
       {StandardOutput::Pipe, StandardOutput::File, StandardOutput::Terminal})
    expectEveryLimitEndsTheRunOnItsOwn(output);
}

}  // namespace
}  // namespace queldar::e2e
