// Runs that keep the replaced directory file as its backup, on the in-memory
// DOS: the backup's name, the old file under it, the names it may not be,
// the host's refusals and faults of the backup's part, and the dry run.
#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>
#include <vector>

#include "board_paths.h"
#include "fake/FakeDos.h"
#include "notice_text.h"
#include "run_scene.h"
#include "updater/Backup.h"
#include "updater/Configuration.h"
#include "updater/RunSequence.h"

namespace queldar::updater {
namespace {

using fake::CallKind;
using fake::FakeDos;
using namespace scene;

const std::string kBackupPath = "C:\\BBS\\FILES.BAK";
const std::vector<std::string> kDirectory = {wide("GAMES.ZIP"), wide("TOOLS.ZIP")};
const std::string kNewDirectory = linesOf({kDirectory[0], kDirectory[1], entryLine("  12345")});

int runWithBackup(FakeDos& dos, RunKind kind = RunKind::Update) {
  return runUpdater(dos, "", RunOptions{kind, true});
}

TEST(BackupName, IsTheDirectoryFilesNameWithTheExtensionBak) {
  const std::pair<const char*, const char*> cases[] = {
      {"C:\\BBS\\FILES.DIR", "C:\\BBS\\FILES.BAK"},
      {"C:\\BBS\\FILES", "C:\\BBS\\FILES.BAK"},
      {"C:\\FILES.D", "C:\\FILES.BAK"},
      {"D:\\AREA.1\\LONGNAME.TXT", "D:\\AREA.1\\LONGNAME.BAK"},
      {"C:\\BBS\\FILES.BAK", "C:\\BBS\\FILES.BAK"},
  };
  for (const auto& [directory, backup] : cases) EXPECT_EQ(backupPathOf(directory), backup);
}

// The old file, bytes and attributes, takes the backup name in the step
// that gives the directory file's name to the new one; a backup already
// there is replaced. Without the option nothing is kept.
TEST(BackupRun, KeepsTheOldDirectoryFileWithItsAttributesInTheReplacement) {
  for (const bool earlier : {false, true}) {
    SCOPED_TRACE(earlier ? "over an earlier backup" : "no backup yet");
    FakeDos dos;
    addScene(dos, Scene{}, linesOf(kDirectory));
    dos.setAttributes(kDirectoryPath, platform::ArchiveAttribute);
    if (earlier) dos.addFile(kBackupPath, "the night before\r\n");

    EXPECT_EQ(runWithBackup(dos), 0);
    EXPECT_EQ(dos.console(), kBanner + progressStart(kDirectoryPath) + kDone);
    EXPECT_EQ(dos.contents(kDirectoryPath), kNewDirectory);
    EXPECT_EQ(dos.contents(kBackupPath), linesOf(kDirectory));
    EXPECT_EQ(dos.attributes(kBackupPath), platform::ArchiveAttribute);
    EXPECT_FALSE(dos.exists(kTempPath));
    EXPECT_EQ(dos.callCount(CallKind::Replace), 1u);
    EXPECT_EQ(dos.calls().back().kind, CallKind::Replace);
    EXPECT_EQ(dos.calls().back().backup, kBackupPath);
    EXPECT_EQ(dos.errorOutput(), "");
  }
  FakeDos plain;
  addScene(plain, Scene{}, linesOf(kDirectory));
  plain.addFile(kBackupPath, "the night before\r\n");
  EXPECT_EQ(runUpdater(plain, ""), 0);
  EXPECT_EQ(plain.contents(kBackupPath), "the night before\r\n");
  EXPECT_EQ(plain.calls().back().backup, "");
}

// A run that completes after a failure tells where the old file is kept.
TEST(BackupRun, TheNoticeOfACompletedRunNamesTheBackup) {
  FakeDos dos;
  // No files list.
  dos.addFile(kConfigPath, configText(Scene{}));
  dos.addFile(kDirectoryPath, linesOf(kDirectory));
  EXPECT_EQ(runWithBackup(dos), 2);
  EXPECT_EQ(dos.contents(kBackupPath), linesOf(kDirectory));
  EXPECT_TRUE(dos.errorOutput().ends_with(
      "; the directory file was updated with size 0 for the files list, the old one kept as "
      "'C:\\BBS\\FILES.BAK' (exit 2)\n"))
      << dos.errorOutput();
}

// Every way the backup fails falls at step 460 with its generic message,
// and leaves the directory file, the backup and the new directory under the
// temporary name as they were; the notice says why.
TEST(BackupRun, ARefusedBackupLeavesTheDirectoryFileAndTheBackupAsTheyWere) {
  struct Case {
    const char* name;
    Scene scene;
    std::function<void(FakeDos&)> setUp;
    int code;
    std::string cause;
  };
  Scene namedBak;
  namedBak.directoryPath = kBackupPath;
  Scene listThere;
  listThere.listDirectory = "C:\\BBS";
  listThere.listName = "FILES.BAK";
  const std::vector<Case> cases = {
      {"the directory file is named .BAK", namedBak, [](FakeDos&) {}, 55,
       "the backup 'C:\\BBS\\FILES.BAK' would be the directory file itself: rename the directory "
       "file, or run without --backup"},
      {"the files list has the backup's name", listThere, [](FakeDos&) {}, 55,
       "the backup 'C:\\BBS\\FILES.BAK' would be the files list: rename the directory file, or "
       "run without --backup"},
      {"a read-only backup", Scene{},
       [](FakeDos& d) { d.setAttributes(kBackupPath, platform::ReadOnlyAttribute); }, 75,
       "the backup 'C:\\BBS\\FILES.BAK' is read-only: make it writable: ATTRIB -R "
       "C:\\BBS\\FILES.BAK"},
      {"a backup of another owner", Scene{},
       [](FakeDos& d) {
         d.refuseAsHost(kBackupPath, platform::refusal::OtherOwnerThanReplaced{7, 8});
       },
       75,
       "the backup 'C:\\BBS\\FILES.BAK' belongs to uid 7, and the file it would keep to uid 8: "
       "move it away, or run without --backup"},
      {"a link at the backup's name", Scene{},
       [](FakeDos& d) { d.refuseAsHost(kBackupPath, platform::refusal::Link{}); }, 75,
       "the backup 'C:\\BBS\\FILES.BAK' is a symbolic link"},
      {"the disk has no room for the backup's name", Scene{},
       [](FakeDos& d) {
         d.failReplace(1, platform::ReplacementHalf::Backup,
                       platform::DosFailure{platform::AccessDenied, platform::CannotMakeEntry});
       },
       61, ""},
      {"no second name on this file system", Scene{},
       [](FakeDos& d) {
         d.failReplace(1, platform::ReplacementHalf::Backup,
                       platform::DosFailure{platform::InvalidFunction, platform::InvalidFunction});
       },
       73, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeDos dos;
    addScene(dos, c.scene, linesOf(kDirectory));
    const std::string directoryPath = c.scene.directoryPath;
    if (directoryPath == kBackupPath)
      dos.addFile(kBackupPath, linesOf(kDirectory));
    else
      dos.addFile(kBackupPath, "the night before\r\n");
    c.setUp(dos);
    const std::string tempPath = directoryPart(directoryPath) + "QVD$$$$$.$$0";
    const std::vector<std::string> before = dos.files();
    std::set<std::string> expectedFiles(before.begin(), before.end());
    expectedFiles.insert(tempPath);
    const std::string backupBefore = dos.contents(kBackupPath);

    EXPECT_EQ(runWithBackup(dos), 1);
    EXPECT_EQ(dos.console(), kBanner + progressStart(directoryPath) + "\r\n\r\n Weird Error # " +
                                 std::to_string(c.code) +
                                 " at line 460 has occurred... Program Aborted.\r\n\r\n");
    EXPECT_EQ(dos.files(), std::vector<std::string>(expectedFiles.begin(), expectedFiles.end()));
    EXPECT_EQ(dos.contents(directoryPath), linesOf(kDirectory));
    EXPECT_EQ(dos.contents(kBackupPath), backupBefore);
    EXPECT_FALSE(dos.contents(tempPath).empty());
    const std::string notice = dos.errorOutput();
    if (!c.cause.empty()) {
      EXPECT_NE(notice.find("Program Aborted: " + c.cause + "; "), std::string::npos) << notice;
    }
    EXPECT_NE(
        notice.find("; the directory file and its backup are unchanged; the temporary file '" +
                    tempPath + "' is left (exit 1)\n"),
        std::string::npos)
        << notice;
  }
}

// A dry run names the backup it would make and the command that puts it
// back, before the diff, and makes none; it refuses what the run refuses.
TEST(BackupRun, ADryRunShowsTheBackupItWouldMakeAndMakesNone) {
  FakeDos dos;
  addScene(dos, Scene{}, linesOf(kDirectory));
  dos.addFile(kBackupPath, "the night before\r\n");
  const std::vector<std::string> before = dos.files();

  EXPECT_EQ(runWithBackup(dos, RunKind::DryRun), 0);
  EXPECT_EQ(dos.console().find("The directory file 'C:\\BBS\\FILES.DIR' would be kept as "
                               "'C:\\BBS\\FILES.BAK', in place of the backup there; MOVE /Y "
                               "C:\\BBS\\FILES.BAK C:\\BBS\\FILES.DIR puts it back.\n--- "),
            0u)
      << dos.console();
  EXPECT_EQ(dos.files(), before);
  EXPECT_EQ(dos.contents(kBackupPath), "the night before\r\n");
  EXPECT_EQ(dos.callCount(CallKind::Replace), 0u);

  FakeDos refused;
  addScene(refused, Scene{}, linesOf(kDirectory));
  refused.addFile(kBackupPath, "the night before\r\n", platform::ReadOnlyAttribute);
  EXPECT_EQ(runWithBackup(refused, RunKind::DryRun), 1);
  EXPECT_NE(refused.errorOutput().find("Weird Error # 75 at line 460 has occurred... Program "
                                       "Aborted: the backup 'C:\\BBS\\FILES.BAK' is read-only"),
            std::string::npos)
      << refused.errorOutput();
  EXPECT_EQ(refused.console().find("The directory file"), std::string::npos);
}

}  // namespace
}  // namespace queldar::updater
