// The host calls of a whole run, as strace records them: the working
// directory is asked for once, each folder is listed once and again only
// after the run itself made a name in it, no folder is looked at beyond its
// listing, a new file is not cut, and once the temporary file is made every
// change goes through a descriptor.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <sstream>
#include <string>
#include <string_view>

#include "e2e/Board.h"
#include "e2e/ChildRun.h"

namespace queldar::e2e {
namespace {

struct HostCalls {
  int workingDirectoryAsked = 0;
  std::map<std::string, int> listings;  // folder -> times listed
  int foldersStatted = 0;               // below the board
  int cuts = 0;                         // files cut to a length
};

// The text after `from` up to `to`; "" when `from` is not there.
std::string after(const std::string& line, std::string_view from, std::string_view to = "\"") {
  const std::size_t at = line.find(from);
  if (at == std::string::npos) return "";
  const std::size_t begin = at + from.size();
  return line.substr(begin, line.find(to, begin) - begin);
}

// The path a call names: an absolute one as given, or one relative to a
// descriptor that `strace -y` shows with its path ("5</srv/bbs>"), or the
// descriptor's own for a call on a descriptor.
std::string pathIn(const std::string& line) {
  const std::size_t open = line.find('(');
  if (open == std::string::npos) return "";
  const std::string named = after(line.substr(open), "\"");
  if (named.starts_with('/')) return named;
  const std::string folder = after(line.substr(open), "<", ">");
  if (named.empty() || named == ".") return folder;
  return folder + "/" + named;
}

// What a trace of `strace -f -y -o` shows. A listing is a folder opened for
// reading and then read for its entries; a folder opened to be walked (a
// path descriptor) or to be synced is none.
HostCalls callsIn(const std::string& trace, const std::string& board) {
  HostCalls calls;
  std::map<std::string, std::string> folderOf;  // descriptor -> folder not yet read
  std::istringstream lines(trace);
  for (std::string line; std::getline(lines, line);) {
    const std::string answer = after(line, ") = ", "<");
    if (line.find(" getcwd(") != std::string::npos) {
      ++calls.workingDirectoryAsked;
    } else if (line.find(" ftruncate(") != std::string::npos) {
      ++calls.cuts;
    } else if (line.find(" openat(") != std::string::npos) {
      if (line.find("O_DIRECTORY") != std::string::npos && line.find("O_PATH") == std::string::npos)
        folderOf[answer] = pathIn(line);
      else
        folderOf.erase(answer);
    } else if (const std::string fd = after(line, " getdents64(", "<"); !fd.empty()) {
      auto folder = folderOf.find(fd);
      if (folder == folderOf.end()) continue;
      ++calls.listings[folder->second];
      folderOf.erase(folder);
    } else if (line.find("stat") != std::string::npos &&
               line.find("S_IFDIR") != std::string::npos && pathIn(line).starts_with(board)) {
      ++calls.foldersStatted;
    }
  }
  return calls;
}

TEST(HostCallsOfARun, EachFolderIsListedOnceAndAgainOnlyAfterTheRunChangedIt) {
  if (::access(kStrace, X_OK) != 0) GTEST_SKIP() << "no " << kStrace << " to trace the run with";
  Board board;
  board.write();
  ScratchDirectory traces;
  const std::string trace = (traces.path() / "run.trace").string();
  ChildOptions options =
      tracedBy(board.workingDirectory, trace, "getcwd,openat,getdents64,ftruncate,%%stat");
  // Descriptors shown with their paths: the run names files relative to the
  // folders it opened.
  options.arguments.insert(options.arguments.begin(), "-y");
  const ChildResult result = runQueldar(options, std::chrono::seconds(60));
  if (traceRefused(result)) GTEST_SKIP() << "strace may not trace here: " << result.errors;
  ASSERT_EQ(result.exitStatus, 0) << result.errors;
  ASSERT_EQ(result.output,
            console::kBanner + console::progressStart(board.directoryLine) + console::kDone);

  const HostCalls calls = callsIn(readFile(trace), board.root.string());
  EXPECT_EQ(calls.workingDirectoryAsked, 1);
  // The board's folder before and after the temporary file was made in it;
  // the folder of the files list once.
  const std::map<std::string, int> expected = {{board.root.string(), 2},
                                               {(board.root / "lists").string(), 1}};
  EXPECT_EQ(calls.listings, expected);
  // The board's folder once: the rule for a folder the run writes in
  // looks at its owner and mode.
  EXPECT_EQ(calls.foldersStatted, 1);
  // The temporary file is new and empty: there is nothing to cut.
  EXPECT_EQ(calls.cuts, 0);
}

// A run as root in a board another account could write: once the temporary
// file is made, nothing changes a file by its name, so a link swapped in at a
// name cannot turn root's change onto another file. The rename names two
// names in the folder, relative to its descriptor.
TEST(HostCallsOfARun, AfterTheCreateEveryChangeGoesThroughADescriptor) {
  if (::access(kStrace, X_OK) != 0) GTEST_SKIP() << "no " << kStrace << " to trace the run with";
  Board board;
  board.write();
  // A mode and (as root) an owner to hand on.
  ASSERT_EQ(::chmod(board.directoryFile.c_str(), 0640), 0);
  if (::geteuid() == 0) {
    ASSERT_EQ(::chown(board.directoryFile.c_str(), 4321, 4322), 0);
  }
  ScratchDirectory traces;
  const std::string trace = (traces.path() / "run.trace").string();
  const ChildResult result =
      runQueldar(tracedBy(board.workingDirectory, trace, "%file,%desc"), std::chrono::seconds(60));
  if (traceRefused(result)) GTEST_SKIP() << "strace may not trace here: " << result.errors;
  ASSERT_EQ(result.exitStatus, 0) << result.errors;

  std::istringstream lines(readFile(trace));
  bool created = false;
  int renames = 0, changes = 0;
  for (std::string line; std::getline(lines, line);) {
    if (!created) {
      created = line.find(std::string(kTemporaryName) + "\"") != std::string::npos &&
                line.find("O_CREAT") != std::string::npos;
      continue;
    }
    // Calls that change a file named by a path.
    for (const char* byName : {" chmod(", " fchmodat(", " chown(", " lchown(", " fchownat(",
                               " setxattr(", " lsetxattr(", " removexattr(", " lremovexattr(",
                               " rename(", " truncate(", " unlink(", " link(", " symlink("})
      EXPECT_EQ(line.find(byName), std::string::npos) << line;
    if (line.find(" fchmod(") != std::string::npos || line.find(" fchown(") != std::string::npos)
      ++changes;
    if (line.find(" renameat") != std::string::npos) {
      ++renames;
      EXPECT_EQ(line.find("AT_FDCWD"), std::string::npos) << line;
      EXPECT_EQ(line.find('/'), std::string::npos) << line;
    }
  }
  EXPECT_TRUE(created);
  EXPECT_EQ(renames, 1);
  EXPECT_GE(changes, 1);
  struct stat status {};
  ASSERT_EQ(::stat(board.directoryFile.c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 07777, 0640u);
}

}  // namespace
}  // namespace queldar::e2e
