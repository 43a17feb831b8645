// The program on hostile input files: every run ends on its own, without a
// signal, with the message its step calls for or the whole job done, and the
// directory file is either untouched or replaced by the complete new one.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "e2e/Board.h"
#include "e2e/ChildRun.h"

namespace queldar::e2e {
namespace {

constexpr const char* kDescription = "All files of the board, zipped";
constexpr uid_t kNobody = 65534;

std::string filled(std::size_t width, char c) { return std::string(width, c); }

std::string fitted(std::string text, std::size_t width) {
  text.resize(width, ' ');
  return text;
}

std::string directoryMessage() {
  return "\r\n Error Opening QVD Directory 'FILES.DIR'... Program Aborted.\r\n\r\n";
}

// A board in a scratch directory, all names relative to it.
struct HostileBoard {
  ScratchDirectory scratch;
  fs::path root = scratch.path();
  std::vector<std::string> config = {".", "ALLFILES.ZIP", "FILES.DIR", "ABC", kDescription, "NONE"};
  std::string configBytes() const { return crlfLines(config); }
  fs::path file(const char* name) const { return root / name; }
};

// What a run must end with.
struct Expected {
  int status;
  std::string console;  // after the banner; empty: judged by `either`
  // The complete new directory for today's stamp; none when the directory
  // file must stay as it was.
  std::function<std::string(const std::string& stamp)> newDirectory;
};

// The new entry line for a reference length and a files-list size, with the
// default configuration.
std::string entryLine(std::size_t reference, const std::string& sizeField, const std::string& stamp,
                      const std::string& description = kDescription,
                      const std::string& suffix = "ABC") {
  return "ALLFILES.ZIP  " + sizeField + "  " + stamp + "  " + fitted(description, reference - 36) +
         suffix;
}

std::string done() { return console::progressStart("FILES.DIR") + console::kDone; }

struct HostileCase {
  std::string name;
  // Writes or changes the board's files; the configuration and a files list
  // of 777 bytes are written before.
  std::function<void(HostileBoard&)> arrange;
  std::function<Expected(const HostileBoard&)> expected;
  bool unreadableForTheRun = false;  // run as a user the permission bits keep out
};

void PrintTo(const HostileCase& c, std::ostream* os) { *os << c.name; }

// A success on a directory of these lines: all copied, the entry sized by the
// last one.
Expected replacedBy(const std::vector<std::string>& lines,
                    const std::string& sizeField = "    777") {
  return {0, done(), [lines, sizeField](const std::string& stamp) {
            std::vector<std::string> out = lines;
            out.push_back(entryLine(lines.back().size(), sizeField, stamp));
            return crlfLines(out);
          }};
}

Expected stoppedWith(std::string console) { return {1, std::move(console), nullptr}; }

std::vector<HostileCase> hostileCases() {
  std::vector<HostileCase> cases;
  auto add = [&](std::string name, std::function<void(HostileBoard&)> arrange,
                 std::function<Expected(const HostileBoard&)> expected) -> HostileCase& {
    cases.push_back({std::move(name), std::move(arrange), std::move(expected)});
    return cases.back();
  };
  auto directory = [](std::string bytes) {
    return [bytes](HostileBoard& b) { writeFile(b.file("files.dir"), bytes); };
  };

  add(
      "RandomBytes",
      [](HostileBoard& b) {
        std::mt19937 random(1993);
        std::string bytes(16384, '\0');
        for (char& c : bytes) c = static_cast<char>(random() & 0xFF);
        writeFile(b.file("files.dir"), bytes);
      },
      [](const HostileBoard&) {
        return Expected{-1, "", nullptr};
      });

  const std::string longest = filled(32766, 'x');
  add("LineOf32766BytesIsCopiedWhole", directory(crlfLines({longest})),
      [longest](const HostileBoard&) { return replacedBy({longest}); });
  add("LineOf32767BytesStopsTheCopy", directory(crlfLines({longest + "x"})),
      [](const HostileBoard&) {
        return stoppedWith(console::progressStart("FILES.DIR") + directoryMessage());
      });

  const std::vector<std::string> wide = {filled(300, 'a'), filled(300, 'b'), filled(300, 'c')};
  add("LinesOf300Bytes", directory(crlfLines(wide)),
      [wide](const HostileBoard&) { return replacedBy(wide); });
  const std::vector<std::string> piece = {filled(255, 'a'), filled(256, 'b'), filled(255, 'c'),
                                          filled(256, 'd')};
  add("LinesOf255And256Bytes", directory(crlfLines(piece)),
      [piece](const HostileBoard&) { return replacedBy(piece); });

  add("OnlyCtrlZ", directory("\x1a"), [](const HostileBoard&) {
    return stoppedWith(console::progressStart("FILES.DIR") + console::genericFailure(5, 380));
  });
  const std::string stopped = console::progressStart("FILES.DIR") + directoryMessage();
  add("OnlyLineFeeds", directory(filled(100, '\n')),
      [stopped](const HostileBoard&) { return stoppedWith(stopped); });

  const std::vector<std::string> lines = {
      fitted("FOO.ZIP        12345  01-01-93  A file on this board", 60),
      fitted("ALLFILES.ZIP      10  01-01-93  The old list", 60),
      fitted("BAR.ZIP          999  02-02-93  Another file", 60)};

  // A Ctrl-Z followed by nothing but Ctrl-Z ends the file; before anything
  // else it would hide the lines after it.
  add("CtrlZRunAtTheEndIsTheEndMark", directory(crlfLines(lines) + filled(700, '\x1a')),
      [lines](const HostileBoard&) {
        return replacedBy({lines[0], lines[2]});
      });
  add("CtrlZBeforeTheLastLineStopsTheRun",
      directory(crlfLines({lines[0], lines[1]}) + "\x1a" + crlfLines({lines[2]})),
      [stopped](const HostileBoard&) { return stoppedWith(stopped); });
  add("CtrlZInsideALineStopsTheRun",
      directory(crlfLines({lines[0]}) + lines[1].substr(0, 49) + "\x1a" + lines[1].substr(49) +
                "\r\n" + crlfLines({lines[2]})),
      [stopped](const HostileBoard&) { return stoppedWith(stopped); });
  // Unix line ends: the reader ends lines at CR only.
  add("LineFeedLineEndsStopTheRun", directory(lines[0] + "\n" + lines[1] + "\n" + lines[2] + "\n"),
      [stopped](const HostileBoard&) { return stoppedWith(stopped); });
  add("LineFeedInACopiedLineIsKept",
      directory(crlfLines({lines[0] + "\n" + lines[2], lines[1], lines[2]})),
      [lines](const HostileBoard&) {
        return replacedBy({lines[0] + "\n" + lines[2], lines[2]});
      });
  auto withNuls = [](const std::string& text, bool lineEndsToo) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
      out += text[i];
      const bool inLineEnd = text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n';
      // A NUL after the last line end would make an empty last line.
      if ((lineEndsToo || !inLineEnd) && (lineEndsToo || i + 1 < text.size())) out += '\0';
    }
    return out;
  };
  add("NulsWithinLinesAreDropped", directory(withNuls(crlfLines(lines), false)),
      [lines](const HostileBoard&) {
        return replacedBy({lines[0], lines[2]});
      });
  // A NUL between CR and LF leaves the LF to the next line, so every line
  // after the first begins with an LF, and the last line read, which would
  // size the new lines, is a lone LF.
  add("NulsBetweenEveryByte", directory(withNuls(crlfLines(lines), true)),
      [stopped](const HostileBoard&) { return stoppedWith(stopped); });

  add(
      "ConfigurationWithNulsAndBytesAbove127",
      [lines](HostileBoard& b) {
        b.config = {std::string(".\0", 2),
                    std::string("ALLFILES\0.ZIP", 13),
                    "FILES.DIR",
                    std::string("\xB0\0\xB1\xB2", 4),
                    std::string("\xC9\xCD\0 Files \x80\xFF list", 17),
                    std::string("\xFE\0 New \xAE\xAF", 9)};
        writeFile(b.file("queldar.cfg"), b.configBytes());
        writeFile(b.file("files.dir"),
                  crlfLines({lines[0], "  Lead of the old entry  .", lines[1], lines[2]}));
      },
      [lines](const HostileBoard&) {
        return Expected{
            0, done(), [lines](const std::string& stamp) {
              const std::string lead = "  " + fitted("\xFE New \xAE\xAF", 55) + "  .";
              return crlfLines({lines[0], lines[2], lead,
                                entryLine(60, "    777", stamp, "\xC9\xCD Files \x80\xFF list",
                                          "\xB0\xB1\xB2")});
            }};
      });

  auto sparseList = [lines](off_t size) {
    return [lines, size](HostileBoard& b) {
      writeFile(b.file("files.dir"), crlfLines(lines));
      ASSERT_EQ(::truncate(b.file("allfiles.zip").c_str(), size), 0);
    };
  };
  add("FilesListOf999999Bytes", sparseList(999999), [lines](const HostileBoard&) {
    return replacedBy({lines[0], lines[2]}, " 999999");
  });
  add("FilesListOf1000000Bytes", sparseList(1000000), [](const HostileBoard&) {
    return stoppedWith(console::progressStart("FILES.DIR") + console::genericFailure(5, 380));
  });

  // Measured as a 32-bit signed number, a list this large comes out
  // negative, and small enough to fit the size field.
  add("FilesListOf4294000000Bytes", sparseList(4294000000), [](const HostileBoard&) {
    return stoppedWith(console::progressStart("FILES.DIR") + console::genericFailure(5, 380));
  });

  // Longer than a DOS length can say: measured as the largest, negative too.
  for (const off_t size : {off_t{4294967296}, off_t{5000000000}}) {
    add("FilesListOf" + std::to_string(size) + "Bytes", sparseList(size), [](const HostileBoard&) {
      return stoppedWith(console::progressStart("FILES.DIR") + console::genericFailure(5, 380));
    });
  }

  add(
      "DirectoryFileIsADirectory",
      [](HostileBoard& b) { fs::create_directory(b.file("files.dir")); },
      [](const HostileBoard&) {
        return stoppedWith(console::progressStart("FILES.DIR") + directoryMessage());
      });
  add(
      "DirectoryFileIsAFifo",
      [](HostileBoard& b) { ASSERT_EQ(::mkfifo(b.file("files.dir").c_str(), 0644), 0); },
      [](const HostileBoard&) {
        return stoppedWith(console::progressStart("FILES.DIR") + directoryMessage());
      });
  add(
      "FilesListIsAFifo",
      [lines](HostileBoard& b) {
        writeFile(b.file("files.dir"), crlfLines(lines));
        fs::remove(b.file("allfiles.zip"));
        ASSERT_EQ(::mkfifo(b.file("allfiles.zip").c_str(), 0644), 0);
      },
      [lines](const HostileBoard&) {
        Expected e = replacedBy({lines[0], lines[2]}, "      0");
        e.status = 2;
        e.console =
            "\r\n Error Opening Archived File List '.\\ALLFILES.ZIP'... Continuing.\r\n\r\n" +
            done();
        return e;
      });
  add(
      "FilesListLinksToAnEndlessDevice",
      [lines](HostileBoard& b) {
        writeFile(b.file("files.dir"), crlfLines(lines));
        fs::remove(b.file("allfiles.zip"));
        fs::create_symlink("/dev/zero", b.file("allfiles.zip"));
      },
      [lines](const HostileBoard&) {
        Expected e = replacedBy({lines[0], lines[2]}, "      0");
        e.status = 2;
        e.console =
            "\r\n Error Opening Archived File List '.\\ALLFILES.ZIP'... Continuing.\r\n\r\n" +
            done();
        return e;
      });
  add(
      "DirectoryFileLinksToAnEndlessDevice",
      [](HostileBoard& b) { fs::create_symlink("/dev/zero", b.file("files.dir")); },
      [](const HostileBoard&) {
        return stoppedWith(console::progressStart("FILES.DIR") + directoryMessage());
      });
  add(
      "ConfigurationIsAFifo",
      [](HostileBoard& b) {
        fs::remove(b.file("queldar.cfg"));
        ASSERT_EQ(::mkfifo(b.file("queldar.cfg").c_str(), 0644), 0);
        writeFile(b.file("files.dir"), "FOO\r\n");
      },
      [](const HostileBoard&) {
        return stoppedWith("\r\n Configuration File QUELDAR.CFG Not Found/Invalid. \r\n\r\n");
      });
  add(
      "UnreadableDirectoryFile",
      [lines](HostileBoard& b) {
        writeFile(b.file("files.dir"), crlfLines(lines));
        fs::permissions(b.file("files.dir"), fs::perms::none);
      },
      [](const HostileBoard&) {
        return stoppedWith(console::progressStart("FILES.DIR") + directoryMessage());
      })
      .unreadableForTheRun = true;
  return cases;
}

class HostileInput : public ::testing::TestWithParam<HostileCase> {};

TEST_P(HostileInput, EndsOnItsOwnAndKeepsTheDirectoryWhole) {
  const HostileCase& c = GetParam();
  HostileBoard board;
  ASSERT_FALSE(board.root.empty());
  writeFile(board.file("queldar.cfg"), board.configBytes());
  writeFile(board.file("allfiles.zip"), std::string(777, 'z'));
  c.arrange(board);
  if (HasFatalFailure()) return;
  const fs::path directoryFile = board.file("files.dir");
  const bool directoryIsFile = fs::is_regular_file(fs::symlink_status(directoryFile));
  const std::string before = directoryIsFile ? readFile(directoryFile) : "";

  ChildOptions options;
  options.workingDirectory = board.root;
  // Permission bits do not keep root out: the run goes as another user, who
  // owns the board's folder and may read its other files, with a copy of
  // the program that user can reach.
  ScratchDirectory programCopy;
  if (c.unreadableForTheRun && ::geteuid() == 0) {
    options.user = kNobody;
    ASSERT_EQ(::chown(board.root.c_str(), kNobody, kNobody), 0);
    options.binary = (programCopy.path() / "queldar").string();
    fs::copy_file(QUELDAR_BINARY, options.binary);
    fs::permissions(programCopy.path(), fs::perms::owner_all | fs::perms::group_exec |
                                            fs::perms::group_read | fs::perms::others_exec |
                                            fs::perms::others_read);
  }
  const std::string stampBefore = todayStamp();
  const ChildResult result = runQueldar(options, std::chrono::seconds(30));
  const std::string stampAfter = todayStamp();
  if (options.user && (result.exitStatus == 126 || result.exitStatus == 127) &&
      result.output.empty())
    GTEST_SKIP() << "cannot run the program as user " << kNobody;

  ASSERT_FALSE(result.timedOut) << "the run did not end";
  ASSERT_EQ(result.signal, 0);
  ASSERT_TRUE(result.output.starts_with(console::kBanner));
  const std::string console = result.output.substr(console::kBanner.size());
  const bool nowFile = fs::is_regular_file(fs::symlink_status(directoryFile));
  const std::string now = nowFile ? readFile(directoryFile) : "";
  const bool temporaryLeft = fs::exists(fs::symlink_status(board.file(kTemporaryName)));

  const Expected expected = c.expected(board);
  if (expected.status < 0) {
    // No fixed outcome: the whole job, or a message and nothing changed.
    ASSERT_TRUE(result.exitStatus == 0 || result.exitStatus == 1) << result.exitStatus;
    if (result.exitStatus == 0) {
      EXPECT_TRUE(console.ends_with(console::kDone));
      EXPECT_NE(now.rfind("\r\nALLFILES.ZIP  "), std::string::npos);
      EXPECT_TRUE(now.ends_with("ABC\r\n"));
      EXPECT_FALSE(temporaryLeft);
    } else {
      EXPECT_TRUE(console.ends_with("... Program Aborted.\r\n\r\n")) << console;
      EXPECT_EQ(now, before);
    }
    return;
  }
  EXPECT_EQ(result.exitStatus, expected.status);
  EXPECT_EQ(console, expected.console);
  if (expected.newDirectory) {
    const std::string stamp = now.find(stampAfter) != std::string::npos ? stampAfter : stampBefore;
    EXPECT_EQ(now, expected.newDirectory(stamp));
    EXPECT_FALSE(temporaryLeft);
  } else {
    EXPECT_EQ(nowFile, directoryIsFile);
    EXPECT_EQ(now, before);
  }
}

INSTANTIATE_TEST_SUITE_P(Table, HostileInput, ::testing::ValuesIn(hostileCases()),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace queldar::e2e
