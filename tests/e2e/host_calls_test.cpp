// The host calls of a whole run, as strace records them: the working
// directory is asked for once, each folder is listed once and again only
// after the run itself made a name in it, and no folder is looked at
// beyond its listing.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <regex>
#include <sstream>
#include <string>

#include "e2e/Board.h"
#include "e2e/ChildRun.h"

namespace queldar::e2e {
namespace {

constexpr const char* kStrace = "/usr/bin/strace";

struct HostCalls {
  int workingDirectoryAsked = 0;
  std::map<std::string, int> listings;  // folder -> times listed
  int foldersStatted = 0;               // below the board
};

// What a trace of `strace -f -o` shows. A listing is a folder opened and
// then read for its entries; a folder opened to be synced is none.
HostCalls callsIn(const std::string& trace, const std::string& board) {
  static const std::regex opened(R"re(openat\(AT_FDCWD, "([^"]*)", ([A-Z_|]+).*\) = (\d+))re");
  static const std::regex entries(R"re(getdents64\((\d+),)re");
  static const std::regex statted(R"re(stat[a-z]*\([^"]*"([^"]*)".*S_IFDIR)re");
  HostCalls calls;
  std::map<std::string, std::string> folderOf;  // descriptor -> folder not yet read
  std::istringstream lines(trace);
  std::smatch match;
  for (std::string line; std::getline(lines, line);) {
    if (line.find(" getcwd(") != std::string::npos) ++calls.workingDirectoryAsked;
    if (std::regex_search(line, match, opened)) {
      if (match[2].str().find("O_DIRECTORY") != std::string::npos)
        folderOf[match[3]] = match[1];
      else
        folderOf.erase(match[3]);
    } else if (std::regex_search(line, match, entries)) {
      auto folder = folderOf.find(match[1]);
      if (folder != folderOf.end()) ++calls.listings[folder->second];
      if (folder != folderOf.end()) folderOf.erase(folder);
    } else if (std::regex_search(line, match, statted) && match[1].str().starts_with(board)) {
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
  ChildOptions options = ChildOptions::in(board.workingDirectory);
  options.binary = kStrace;
  options.arguments = {"-f",          "-o", trace, "-e", "trace=getcwd,openat,getdents64,%%stat",
                       QUELDAR_BINARY};
  const ChildResult result = runQueldar(options, std::chrono::seconds(60));
  if (result.exitStatus != 0 && result.errors.find("ptrace") != std::string::npos)
    GTEST_SKIP() << "strace may not trace here: " << result.errors;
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
}

}  // namespace
}  // namespace queldar::e2e
