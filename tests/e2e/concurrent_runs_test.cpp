// Eight runs started at the same moment against one directory file, a hundred
// times over: whichever runs get through, the directory file is always there
// and is what the runs that completed leave one after another (every line it
// held except the old entries, and one new entry), never a mix or a lost
// run; every other run stopped at the temporary file before it changed
// anything.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "e2e/Board.h"
#include "e2e/ChildRun.h"

namespace queldar::e2e {
namespace {

constexpr int kRounds = 100;
constexpr int kRunsTogether = 8;
constexpr const char* kDescription = "All files of the board, zipped";

// Control bytes shown as \xNN, so a console text reads in a message.
std::string visible(const std::string& text) {
  std::string out;
  char hex[8];
  for (const unsigned char c : text) {
    if (c >= 32 && c < 127) {
      out += static_cast<char>(c);
    } else {
      std::snprintf(hex, sizeof hex, "\\x%02X", c);
      out += hex;
    }
  }
  return out;
}

struct SharedBoard {
  ScratchDirectory scratch;
  std::vector<std::string> kept;  // the lines every run must keep, in order
  std::string original;

  SharedBoard() {
    std::vector<std::string> lines;
    char buffer[80];
    for (int i = 1; i <= 40; ++i) {
      std::snprintf(buffer, sizeof buffer, "FILE%04d.ZIP  %7d  03-01-93  Upload %d", i, 100 * i, i);
      lines.push_back(padded(buffer));
      kept.push_back(lines.back());
      if (i == 12 || i == 30)
        lines.push_back(padded("ALLFILES.ZIP    40077  03-01-93  An older list of files"));
    }
    original = crlfLines(lines);
    // Suffix of four: the new entry is one wider than the reference, so each
    // run over another run's result writes a wider entry, and the directory
    // file tells how many runs went through in turn.
    writeFile(scratch.path() / "queldar.cfg",
              crlfLines({".", "ALLFILES.ZIP", "FILES.DIR", "ABCD", kDescription, "NONE"}));
    writeFile(scratch.path() / "allfiles.zip", std::string(4321, 'z'));
  }

  // After `runs` runs one after another: the first has reference 60 and 24
  // columns of description, each later one a column more.
  std::string expected(const std::string& stamp, int runs) const {
    std::vector<std::string> lines = kept;
    std::string description(kDescription);
    description.resize(24 + static_cast<std::size_t>(runs - 1), ' ');
    lines.push_back("ALLFILES.ZIP     4321  " + stamp + "  " + description + "ABCD");
    return crlfLines(lines);
  }
  bool isAfter(const std::string& now, const std::string& before, const std::string& after,
               int runs) const {
    return now == expected(before, runs) || now == expected(after, runs);
  }
};

TEST(ConcurrentRuns, EightAtOnceLeaveTheDirectoryFileOfRunsInTurn) {
  SharedBoard board;
  ASSERT_FALSE(board.scratch.path().empty());
  const fs::path directoryFile = board.scratch.path() / "files.dir";
  const fs::path temporaryFile = board.scratch.path() / kTemporaryName;
  const std::string completedConsole =
      console::kBanner + console::progressStart("FILES.DIR") + "\b\b\b / " + console::kDone;
  const std::string stoppedConsole = console::kBanner + "\r\n Error Opening Temporary File '" +
                                     kTemporaryName + "'... Program Aborted.\r\n\r\n";

  std::size_t runs = 0, completed = 0, stopped = 0, temporaryLeft = 0;
  std::vector<std::string> problems;
  const auto started = std::chrono::steady_clock::now();
  for (int round = 0; round < kRounds && problems.size() < 20; ++round) {
    writeFile(directoryFile, board.original);
    const std::string before = todayStamp();
    std::vector<std::unique_ptr<RunningChild>> children;
    {
      StartGate gate;
      ChildOptions options = ChildOptions::in(board.scratch.path());
      options.gate = &gate;
      for (int i = 0; i < kRunsTogether; ++i)
        children.push_back(std::make_unique<RunningChild>(options));
      gate.open();
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    std::size_t completedNow = 0;
    for (auto& child : children) {
      ASSERT_TRUE(child->started());
      const ChildResult result = child->finish(deadline);
      ++runs;
      const std::string where = "round " + std::to_string(round) + ": ";
      if (result.timedOut || result.signal != 0) {
        problems.push_back(where + "a run hung or was killed");
      } else if (result.exitStatus == 0 && result.output == completedConsole) {
        ++completedNow;
      } else if (result.exitStatus == 1 && result.output == stoppedConsole) {
        ++stopped;
      } else {
        problems.push_back(where + "status " + std::to_string(result.exitStatus) + ", console \"" +
                           visible(result.output) + "\"");
      }
    }
    completed += completedNow;
    const std::string after = todayStamp();
    const std::string now = readFile(directoryFile);
    if (!fs::exists(directoryFile))
      problems.push_back("round " + std::to_string(round) + ": directory file gone");
    else if (completedNow == 0)
      problems.push_back("round " + std::to_string(round) + ": no run completed");
    else if (!board.isAfter(now, before, after, static_cast<int>(completedNow)))
      problems.push_back("round " + std::to_string(round) + ": directory file is \"" +
                         visible(now) + "\"");
    if (fs::exists(fs::symlink_status(temporaryFile))) {
      // Nothing in it is taken up again: a later run replaces it.
      ++temporaryLeft;
      const ChildResult later =
          runQueldar(ChildOptions::in(board.scratch.path()), std::chrono::seconds(60));
      if (later.exitStatus != 0 || !board.isAfter(readFile(directoryFile), before, todayStamp(),
                                                  static_cast<int>(completedNow) + 1))
        problems.push_back("round " + std::to_string(round) +
                           ": a later run failed over the temporary file");
      fs::remove(temporaryFile);
    }
  }
  const auto seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  std::printf(
      "[ together ] %zu runs in %d rounds of %d (%.1f s): %zu completed, %zu stopped at the "
      "temporary file; temporary file left after %zu rounds\n",
      runs, kRounds, kRunsTogether, seconds, completed, stopped, temporaryLeft);
  for (const std::string& problem : problems) ADD_FAILURE() << problem;
  EXPECT_EQ(runs, static_cast<std::size_t>(kRounds * kRunsTogether));
}

}  // namespace
}  // namespace queldar::e2e
