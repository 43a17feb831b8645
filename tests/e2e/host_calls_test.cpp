// The host calls of a whole run, as strace records them: the working
// directory is asked for once, each folder is listed once and again only
// after the run itself made a name in it, no folder is looked at beyond its
// listing, and a new file is not cut.
#include <gtest/gtest.h>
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

// What a trace of `strace -f -o` shows. A listing is a folder opened and
// then read for its entries; a folder opened to be synced is none.
HostCalls callsIn(const std::string& trace, const std::string& board) {
  HostCalls calls;
  std::map<std::string, std::string> folderOf;  // descriptor -> folder not yet read
  std::istringstream lines(trace);
  for (std::string line; std::getline(lines, line);) {
    const std::string answer = after(line, ") = ", " ");
    if (line.find(" getcwd(") != std::string::npos) {
      ++calls.workingDirectoryAsked;
    } else if (line.find(" ftruncate(") != std::string::npos) {
      ++calls.cuts;
    } else if (const std::string path = after(line, " openat(AT_FDCWD, \""); !path.empty()) {
      if (line.find("O_DIRECTORY") != std::string::npos)
        folderOf[answer] = path;
      else
        folderOf.erase(answer);
    } else if (const std::string fd = after(line, " getdents64(", ","); !fd.empty()) {
      auto folder = folderOf.find(fd);
      if (folder == folderOf.end()) continue;
      ++calls.listings[folder->second];
      folderOf.erase(folder);
    } else if (line.find("stat") != std::string::npos &&
               line.find("S_IFDIR") != std::string::npos && after(line, "\"").starts_with(board)) {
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
  const ChildResult result = runQueldar(
      tracedBy(board.workingDirectory, trace, "getcwd,openat,getdents64,ftruncate,%%stat"),
      std::chrono::seconds(60));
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
  EXPECT_EQ(calls.foldersStatted, 0);
  // The temporary file is new and empty: there is nothing to cut.
  EXPECT_EQ(calls.cuts, 0);
}

}  // namespace
}  // namespace queldar::e2e
