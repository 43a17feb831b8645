// The dry run of the real program on real files: the diff on standard
// output, every file of the board as it was and no temporary file made, the
// host calls of a run that changes nothing, and a refusal told with the
// notice and exit status of a real run.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "e2e/Board.h"
#include "e2e/ChildRun.h"
#include "notice_text.h"

namespace queldar::e2e {
namespace {

constexpr uid_t kNobody = 65534;

// Every entry below the board's folder: its kind, bytes, permissions, owner
// and time of last change, so that a file made, changed or touched shows.
std::map<std::string, std::string> snapshot(const fs::path& root) {
  std::map<std::string, std::string> entries;
  std::vector<fs::path> paths{root};
  for (const auto& entry : fs::recursive_directory_iterator(root)) paths.push_back(entry.path());
  for (const fs::path& path : paths) {
    struct stat status {};
    ::lstat(path.c_str(), &status);
    std::string state = std::to_string(status.st_mode) + " " + std::to_string(status.st_uid) + " " +
                        std::to_string(status.st_mtim.tv_sec) + "." +
                        std::to_string(status.st_mtim.tv_nsec);
    if (S_ISREG(status.st_mode)) state += " " + readFile(path);
    entries[fs::relative(path, root).string()] = state;
  }
  return entries;
}

ChildResult run(const Board& board, bool dry) {
  ChildOptions options = ChildOptions::in(board.workingDirectory);
  options.arguments = board.arguments;
  if (dry) options.arguments.insert(options.arguments.begin(), "--dry-run");
  return runQueldar(options, std::chrono::seconds(60));
}

std::string entryLine(const std::string& sizeField, const std::string& stamp) {
  return "ALLFILES.ZIP  " + sizeField + "  " + stamp + "  List of all files on thi ABC";
}

TEST(DryRun, ShowsTheDiffAndLeavesEveryFileAsItWas) {
  struct Case {
    std::string name;
    std::vector<std::string> directory;
    std::vector<char> marks;  // of each line of the directory file in the diff
    std::string hunk;
  };
  const std::string zipx = padded("ALLFILES.ZIPX    55  02-02-93  Not the list, but begins so.");
  const std::vector<Case> cases = {
      {"the board", {kFooLine, kOldEntry, kBarLine}, {' ', '-', ' '}, "@@ -1,3 +1,3 @@"},
      {"a name that only begins like the list's",
       {kFooLine, kOldEntry, kBarLine, zipx, kBarLine},
       {' ', '-', ' ', '-', ' '},
       "@@ -1,5 +1,4 @@"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Board board;
    ASSERT_FALSE(board.root.empty());
    board.write();
    writeFile(board.directoryFile, crlfLines(c.directory));
    const auto before = snapshot(board.root);

    const ChildResult result = run(board, true);
    const std::string stamp = todayStamp();
    EXPECT_EQ(result.exitStatus, 0);
    std::string diff = "--- FILES.DIR\n+++ FILES.DIR (after the run)\n" + c.hunk + "\n";
    // Each line as the file holds it, with its CR LF.
    for (std::size_t i = 0; i < c.directory.size(); ++i)
      diff += c.marks[i] + c.directory[i] + "\r\n";
    diff += "+" + entryLine("    777", stamp) + "\r\n";
    EXPECT_EQ(result.output, diff);
    EXPECT_EQ(result.errors, "");
    EXPECT_EQ(snapshot(board.root), before);
    EXPECT_FALSE(fs::exists(fs::symlink_status(board.temporaryFile())));
  }
}

// The host's refusals of a file under the temporary name reach a dry run
// as they reach a real run, since it opens such a file as a real run does.
TEST(DryRun, RefusesWhatARealRunRefusesWithItsNotice) {
  struct Case {
    std::string name;
    std::function<void(Board&)> afterWrite;
    int status;
    bool asRootOnly = false;
  };
  const std::vector<Case> cases = {
      {"configuration file missing", [](Board& b) { fs::remove(b.configFile); }, 1},
      {"a link under the temporary name",
       [](Board& b) {
         writeFile(b.root / "victim.txt", "precious");
         fs::create_symlink("victim.txt", b.temporaryFile());
       },
       1},
      {"a hard link under the temporary name",
       [](Board& b) {
         writeFile(b.root / "victim.txt", "precious");
         fs::create_hard_link(b.root / "victim.txt", b.temporaryFile());
       },
       1},
      {"another user's file under the temporary name",
       [](Board& b) {
         writeFile(b.temporaryFile(), "theirs");
         ASSERT_EQ(::chown(b.temporaryFile().c_str(), kNobody, kNobody), 0);
       },
       1, true},
      {"directory file with LF line ends",
       [](Board& b) { writeFile(b.directoryFile, kFooLine + "\n" + kOldEntry + "\n"); }, 1},
      {"files list missing", [](Board& b) { fs::remove(b.listFile); }, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.asRootOnly && ::geteuid() != 0) continue;
    Board real, dry;
    ASSERT_FALSE(real.root.empty() || dry.root.empty());
    for (Board* board : {&real, &dry}) {
      board->write();
      c.afterWrite(*board);
    }
    const auto before = snapshot(dry.root);

    const ChildResult realRun = run(real, false);
    const ChildResult dryRun = run(dry, true);
    EXPECT_EQ(realRun.exitStatus, c.status);
    EXPECT_EQ(dryRun.exitStatus, c.status);
    // The boards are in folders of their own.
    std::string realReport = reportOf(realRun.errors);
    for (const auto& [from, to] :
         {std::pair{real.dosRoot, dry.dosRoot}, std::pair{real.root.string(), dry.root.string()}}) {
      for (std::size_t at; (at = realReport.find(from)) != std::string::npos;)
        realReport.replace(at, from.size(), to);
    }
    EXPECT_EQ(reportOf(dryRun.errors), realReport);
    EXPECT_TRUE(dryRun.errors.ends_with(c.status == 2
                                            ? "; nothing was changed; the new entry would show "
                                              "size 0 for the files list (exit 2)\n"
                                            : "; nothing was changed (exit 1)\n"))
        << dryRun.errors;
    EXPECT_EQ(snapshot(dry.root), before);
    // A diff only where the run got as far as the replacement.
    EXPECT_EQ(dryRun.output.starts_with("--- FILES.DIR\n"), c.status == 2) << dryRun.output;
  }
}

// Of the calls that make, change or remove files, a dry run makes none; it
// writes to standard output and standard error alone.
TEST(DryRun, MakesNoHostCallThatChangesAFile) {
  if (::access(kStrace, X_OK) != 0) GTEST_SKIP() << "no " << kStrace << " to trace the run with";
  Board board;
  board.write();
  ScratchDirectory traces;
  const std::string trace = (traces.path() / "run.trace").string();
  ChildOptions options = tracedBy(board.workingDirectory, trace, "%file,%desc", {"--dry-run"});
  // Descriptors shown with their paths: the run opens files relative to the
  // folders it opened.
  options.arguments.insert(options.arguments.begin(), "-y");
  const ChildResult result = runQueldar(options, std::chrono::seconds(60));
  if (traceRefused(result)) GTEST_SKIP() << "strace may not trace here: " << result.errors;
  ASSERT_EQ(result.exitStatus, 0) << result.errors;
  ASSERT_TRUE(result.output.starts_with("--- FILES.DIR\n"));

  std::istringstream lines(readFile(trace));
  int opened = 0;
  // The descriptors open on the board's files; a sanitized build writes to
  // descriptors of its own.
  std::map<std::string, std::string> boardFiles;
  for (std::string line; std::getline(lines, line);) {
    SCOPED_TRACE(line);
    for (const char* changing :
         {"O_CREAT",  "O_WRONLY",    "O_RDWR",     "O_TRUNC",     " unlink",
          " rename",  " ftruncate(", " link(",     " linkat(",    " symlink",
          " mkdir",   " chmod(",     " fchmod",    " chown(",     " fchown",
          " lchown(", " utime",      " setxattr(", " fsetxattr(", " fallocate("})
      EXPECT_EQ(line.find(changing), std::string::npos);
    // After the process id, padded with blanks.
    const auto call = line.find_first_not_of(' ', line.find(' '));
    const std::string rest = call == std::string::npos ? "" : line.substr(call);
    const std::string fd =
        rest.substr(rest.find('(') + 1, rest.find_first_of(",)") - rest.find('(') - 1);
    if (rest.starts_with("openat(") && rest.find(board.root.string()) < rest.find(") = ")) {
      ++opened;
      boardFiles[rest.substr(rest.rfind("= ") + 2)] = rest;
    } else if (rest.starts_with("close(")) {
      boardFiles.erase(fd);
    } else if (rest.starts_with("write") || rest.starts_with("pwrite")) {
      EXPECT_FALSE(boardFiles.contains(fd)) << boardFiles[fd];
    }
  }
  // The trace saw the run's opens: the checks above looked at something.
  EXPECT_GT(opened, 3);
}

}  // namespace
}  // namespace queldar::e2e
