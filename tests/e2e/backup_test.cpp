// The program's --backup on real files: the options as the command line
// gives them, the old directory file itself kept as FILES.BAK, the command a
// dry run prints to put it back, run as printed, and a refused backup name.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "e2e/Board.h"
#include "e2e/ChildRun.h"

namespace queldar::e2e {
namespace {

struct stat statusOf(const fs::path& path) {
  struct stat status {};
  EXPECT_EQ(::lstat(path.c_str(), &status), 0) << path;
  return status;
}

// The options come first, each once, in either order; anything after them,
// a second --backup too, names the configuration file (in which the name
// rules cut "QUELDAR.CFG --BACKUP" to QUELDAR.CFG).
TEST(BackupOption, ComesBeforeTheConfigurationNameInEitherOrderWithTheDryRun) {
  struct Case {
    std::vector<std::string> arguments;
    bool backup;
    bool dryRun;
    std::string configuration;  // named in the message when it is not found
  };
  const std::vector<Case> cases = {
      {{"--backup", "queldar.cfg"}, true, false, ""},
      {{"--dry-run", "--backup", "queldar.cfg"}, true, true, ""},
      {{"--backup", "--dry-run", "queldar.cfg"}, true, true, ""},
      {{"queldar.cfg", "--backup"}, false, false, ""},
      {{"--backup", "--backup", "queldar.cfg"}, false, false, "--BACKUP QUELDAR.CFG"},
  };
  for (const Case& c : cases) {
    std::string words;
    for (const std::string& word : c.arguments) words += word + " ";
    SCOPED_TRACE(words);
    Board board;
    ASSERT_FALSE(board.root.empty());
    board.write();
    ChildOptions options = ChildOptions::in(board.root);
    options.arguments = c.arguments;
    const ChildResult result = runQueldar(options);
    const fs::path backup = board.root / "FILES.BAK";
    if (!c.configuration.empty()) {
      EXPECT_EQ(result.exitStatus, 1);
      EXPECT_NE(result.output.find(" Configuration File " + c.configuration + " Not Found"),
                std::string::npos)
          << result.output;
      EXPECT_FALSE(fs::exists(backup));
      continue;
    }
    EXPECT_EQ(result.exitStatus, 0) << result.errors;
    EXPECT_EQ(fs::exists(backup), c.backup && !c.dryRun);
    EXPECT_EQ(readFile(board.directoryFile) == kOldDirectory, c.dryRun);
    EXPECT_EQ(result.output.starts_with("The directory file 'FILES.DIR' would be kept as"),
              c.dryRun);
  }
}

// The backup is the old file itself (its inode, owner and mode); the dry run
// names it with the command that puts it back, which, run as printed, does;
// the next run then replaces the directory file again.
TEST(BackupRun, KeepsTheOldFileAndTheDryRunsCommandPutsItBack) {
  Board board;
  ASSERT_FALSE(board.root.empty());
  board.write();
  ASSERT_EQ(::chmod(board.directoryFile.c_str(), 0640), 0);
  const struct stat old = statusOf(board.directoryFile);
  ChildOptions options = ChildOptions::in(board.root);
  options.arguments = {"--backup", "queldar.cfg"};
  const ChildResult first = runQueldar(options);
  ASSERT_EQ(first.exitStatus, 0) << first.errors;
  const fs::path backup = board.root / "FILES.BAK";
  const struct stat kept = statusOf(backup);
  EXPECT_EQ(kept.st_ino, old.st_ino);
  EXPECT_EQ(kept.st_mode, old.st_mode);
  EXPECT_EQ(kept.st_uid, old.st_uid);
  EXPECT_EQ(readFile(backup), kOldDirectory);
  const std::string updated = readFile(board.directoryFile);
  EXPECT_NE(updated, kOldDirectory);
  EXPECT_EQ(statusOf(board.directoryFile).st_mode & 07777, 0640u);

  options.arguments = {"--dry-run", "--backup", "queldar.cfg"};
  const ChildResult dry = runQueldar(options);
  ASSERT_EQ(dry.exitStatus, 0) << dry.errors;
  const std::string root = board.root.string();
  const std::string command = "mv -f '" + root + "/FILES.BAK' '" + root + "/files.dir'";
  const std::string line = "The directory file 'FILES.DIR' would be kept as '" + board.dosRoot +
                           "\\FILES.BAK', in place of the backup there; " + command +
                           " puts it back.\n";
  ASSERT_TRUE(dry.output.starts_with(line)) << dry.output;
  EXPECT_EQ(readFile(backup), kOldDirectory);

  ASSERT_EQ(std::system(command.c_str()), 0);
  EXPECT_EQ(readFile(board.directoryFile), kOldDirectory);
  EXPECT_EQ(statusOf(board.directoryFile).st_ino, old.st_ino);
  EXPECT_FALSE(fs::exists(backup));
  options.arguments = {"--backup", "queldar.cfg"};
  const ChildResult next = runQueldar(options);
  EXPECT_EQ(next.exitStatus, 0) << next.errors;
  EXPECT_EQ(readFile(board.directoryFile), updated);
  EXPECT_EQ(statusOf(backup).st_ino, old.st_ino);
}

// A backup name the old file may not take stops the run at the replacement
// with its notice, the directory file and the backup as they were.
TEST(BackupRun, AReadOnlyBackupStopsTheRunWithItsNotice) {
  Board board;
  ASSERT_FALSE(board.root.empty());
  board.write();
  const fs::path backup = board.root / "FILES.BAK";
  writeFile(backup, "earlier\r\n");
  ASSERT_EQ(::chmod(backup.c_str(), 0444), 0);
  ChildOptions options = ChildOptions::in(board.root);
  options.arguments = {"--backup", "queldar.cfg"};
  const ChildResult result = runQueldar(options);
  EXPECT_EQ(result.exitStatus, 1);
  EXPECT_EQ(result.errors,
            "queldar: QUELDAR.CFG: Weird Error # 75 at line 460 has occurred... Program Aborted: "
            "the backup '" +
                board.dosRoot + "\\FILES.BAK' is read-only: make it writable: chmod u+w -- '" +
                backup.string() +
                "'; the directory file and its backup are unchanged; the temporary file "
                "'QVD$$$$$.$$0' is left (exit 1)\n");
  EXPECT_EQ(readFile(board.directoryFile), kOldDirectory);
  EXPECT_EQ(readFile(backup), "earlier\r\n");
}

}  // namespace
}  // namespace queldar::e2e
