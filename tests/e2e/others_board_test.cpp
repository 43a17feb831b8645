// Root's runs in a board folder that another account owns and can write:
// links that account makes are followed only to that account's own files, so
// root neither reads nor writes outside what the account could reach itself,
// and the directory file keeps everything it had.
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "e2e/Board.h"
#include "e2e/ChildRun.h"
#include "posix_acl.h"

namespace queldar::e2e {
namespace {

constexpr uid_t kOther = 65534;

// Runs `work` in a child process whose user and group are `user`; true when
// it succeeded there.
bool asUser(uid_t user, const std::function<bool()>& work) {
  const pid_t child = ::fork();
  if (child < 0) return false;
  if (child == 0) {
    const bool done =
        ::setgroups(0, nullptr) == 0 && ::setgid(user) == 0 && ::setuid(user) == 0 && work();
    ::_exit(done ? 0 : 1);
  }
  int status = 0;
  return ::waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Every name below a folder with its mode, owner and content.
std::map<std::string, std::string> snapshot(const fs::path& folder) {
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    struct stat status {};
    ::lstat(entry.path().c_str(), &status);
    std::string what = std::to_string(status.st_mode) + " " + std::to_string(status.st_uid) + ":" +
                       std::to_string(status.st_gid);
    if (S_ISREG(status.st_mode)) what += " " + readFile(entry.path());
    files[fs::relative(entry.path(), folder).string()] = what;
  }
  return files;
}

class OthersBoard : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "root's runs in another account's board";
    // The board belongs to the other account, which may write all of it;
    // its configuration is root's, in root's folder.
    board.configurationIn(configHome);
    for (const auto& entry : fs::recursive_directory_iterator(board.root))
      ASSERT_EQ(::lchown(entry.path().c_str(), kOther, kOther), 0);
    ASSERT_EQ(::chown(board.root.c_str(), kOther, kOther), 0);
    ASSERT_EQ(::chmod(board.root.c_str(), 0755), 0);
    // Root's own folder, which only root may enter.
    writeFile(secret.path() / "files.dir", kOldDirectory);
    writeFile(secret.path() / "allfiles.zip", std::string(123, 's'));
    ASSERT_EQ(::chmod((secret.path() / "files.dir").c_str(), 0600), 0);
    before = snapshot(secret.path());
  }

  // The other account puts a symbolic link to `target` at `at`.
  void linkAsOther(const fs::path& target, const fs::path& at) {
    ASSERT_TRUE(asUser(kOther, [&] {
      std::error_code error;
      fs::remove(at, error);
      return ::symlink(target.c_str(), at.c_str()) == 0;
    })) << at;
  }

  ChildResult run() {
    ChildOptions options = ChildOptions::in(board.workingDirectory);
    options.arguments = board.arguments;
    return runQueldar(options);
  }

  Board board;
  ScratchDirectory configHome;
  ScratchDirectory secret;
  std::map<std::string, std::string> before;
};

// The directory file's folder swapped for a link to root's folder: root makes
// nothing there and replaces nothing there.
TEST_F(OthersBoard, ALinkedFolderOfTheDirectoryFileLeadsNowhere) {
  board.directoryLine = board.dosRoot + "\\SUB\\FILES.DIR";
  board.write();
  linkAsOther(secret.path(), board.root / "sub");
  const ChildResult result = run();
  EXPECT_EQ(result.exitStatus, 1);
  EXPECT_EQ(result.output, console::kBanner + "\r\n Error Opening Temporary File '" +
                               board.dosRoot + "\\SUB\\" + kTemporaryName +
                               "'... Program Aborted.\r\n\r\n");
  EXPECT_EQ(snapshot(secret.path()), before);
}

// The directory file itself a link to root's file: it is not read.
TEST_F(OthersBoard, ALinkedDirectoryFileIsNotRead) {
  linkAsOther(secret.path() / "files.dir", board.directoryFile);
  const ChildResult result = run();
  EXPECT_EQ(result.exitStatus, 1);
  EXPECT_EQ(result.output,
            console::kBanner + console::progressStart(board.directoryLine) +
                "\r\n Error Opening QVD Directory 'FILES.DIR'... Program Aborted.\r\n\r\n");
  EXPECT_TRUE(fs::is_symlink(board.directoryFile));
  EXPECT_EQ(snapshot(secret.path()), before);
}

// The files list's folder a link to root's folder: the list is not measured
// through it, and the entry shows size 0.
TEST_F(OthersBoard, ALinkedFolderOfTheFilesListIsNotMeasured) {
  fs::remove_all(board.root / "lists");
  linkAsOther(secret.path(), board.root / "lists");
  const ChildResult result = run();
  EXPECT_EQ(result.exitStatus, 2);
  EXPECT_NE(result.output.find(" Error Opening Archived File List '" + board.listDirectoryLine +
                               "\\ALLFILES.ZIP'... Continuing."),
            std::string::npos)
      << result.output;
  EXPECT_NE(readFile(board.directoryFile).find("ALLFILES.ZIP        0  "), std::string::npos);
  EXPECT_EQ(snapshot(secret.path()), before);
}

// Links that stay within the other account's own files work as ever.
TEST_F(OthersBoard, LinksToTheAccountsOwnFilesAreFollowed) {
  ASSERT_TRUE(asUser(kOther, [&] {
    std::error_code error;
    fs::create_directory(board.root / "real", error);
    fs::rename(board.directoryFile, board.root / "real" / "files.dir", error);
    return !error && ::symlink("real", (board.root / "sub").c_str()) == 0 &&
           ::symlink("sub/files.dir", board.directoryFile.c_str()) == 0;
  }));
  const ChildResult result = run();
  EXPECT_EQ(result.exitStatus, 0) << result.output;
  EXPECT_EQ(result.output,
            console::kBanner + console::progressStart(board.directoryLine) + console::kDone);
  EXPECT_FALSE(fs::is_symlink(board.directoryFile));
  EXPECT_EQ(readFile(board.root / "real" / "files.dir"), kOldDirectory);
  EXPECT_EQ(snapshot(secret.path()), before);
}

// A run as the account itself: a link in a folder of root's and one in the
// account's own folder may each lead anywhere, so the path through root's
// link to the board and the account's link to root's files list both hold.
TEST(AccountsOwnRun, LinksOfRootsAndOfTheRunsOwnFoldersLeadAnywhere) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root can lay out another account's board";
  ScratchDirectory programFolder, rootsFolder, listFolder;
  const fs::path program = programFolder.path() / "queldar";
  fs::copy_file(QUELDAR_BINARY, program);
  Board board;
  board.directoryLine = rootsFolder.dosPath() + "\\BOARD\\FILES.DIR";
  board.write();
  for (const auto& entry : fs::recursive_directory_iterator(board.root))
    ASSERT_EQ(::lchown(entry.path().c_str(), kOther, kOther), 0);
  ASSERT_EQ(::chown(board.root.c_str(), kOther, kOther), 0);
  for (const fs::path& folder : {programFolder.path(), rootsFolder.path(), listFolder.path()})
    ASSERT_EQ(::chmod(folder.c_str(), 0755), 0);
  // Root's link to the board, in root's folder.
  fs::create_symlink(board.root, rootsFolder.path() / "board");
  // The account's link to root's files list, in the account's folder.
  writeFile(listFolder.path() / "allfiles.zip", std::string(123, 'r'));
  fs::remove_all(board.root / "lists");
  ASSERT_TRUE(asUser(kOther, [&] {
    return ::symlink(listFolder.path().c_str(), (board.root / "lists").c_str()) == 0;
  }));
  ChildOptions options = ChildOptions::in(board.workingDirectory);
  options.binary = program.string();
  options.user = kOther;
  const ChildResult result = runQueldar(options);
  EXPECT_EQ(result.exitStatus, 0) << result.output << result.errors;
  EXPECT_NE(readFile(board.directoryFile).find("ALLFILES.ZIP      123  "), std::string::npos)
      << readFile(board.directoryFile);
}

// The replacement keeps the directory file's access control list and its
// extended attributes, as the file itself would have them after an edit in
// place.
TEST(DirectoryFileReplaced, KeepsItsAccessControlListAndExtendedAttributes) {
  Board board;
  board.write();
  const std::string list = acl::accessList(0644, {{kOther, 4}});
  const fs::path& file = board.directoryFile;
  if (::setxattr(file.c_str(), "user.test", "1", 1, 0) != 0 ||
      ::setxattr(file.c_str(), acl::kAccessAttribute, list.data(), list.size(), 0) != 0)
    GTEST_SKIP() << "no extended attributes or access control lists in " << board.root;
  const ChildResult result = runQueldar(ChildOptions::in(board.workingDirectory));
  ASSERT_EQ(result.exitStatus, 0) << result.output;
  char value[256];
  const ssize_t test = ::getxattr(file.c_str(), "user.test", value, sizeof value);
  EXPECT_EQ(std::string(value, test > 0 ? static_cast<std::size_t>(test) : 0), "1");
  const ssize_t kept = ::getxattr(file.c_str(), acl::kAccessAttribute, value, sizeof value);
  EXPECT_EQ(std::string(value, kept > 0 ? static_cast<std::size_t>(kept) : 0), list);
}

}  // namespace
}  // namespace queldar::e2e
