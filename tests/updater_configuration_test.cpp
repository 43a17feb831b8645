// The configuration: its file name from the command tail, the six lines, the
// derived paths, the date stamp and the files list's size.
#include <gtest/gtest.h>

#include <new>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "channels/ChannelTable.h"
#include "fake/AllocationFaults.h"
#include "fake/FakeDos.h"
#include "updater/Configuration.h"

namespace queldar::updater {

// GoogleTest finds this by argument-dependent lookup, so it has to stand outside the unnamed
// namespace, beside Step; a failed comparison then prints the step's number instead of raw bytes.
void PrintTo(Step step, std::ostream* out) { *out << numberOf(step); }

namespace {

using channels::ErrorCode;
using fake::FakeDos;

TEST(ConfigFileName, TrimsBlanksOnlyAndCapitalisesAToZ) {
  struct Case {
    std::string tail;
    std::string name;
  };
  // The tail is cut at the first CR or NUL before blanks are trimmed, so " \r x.cfg" leaves a lone
  // blank and ends up empty. Only the blank itself is trimmed: in "x.cfg\t " the last blank goes
  // and the tab stays. The case with a NUL passes its length, 5 + 1 + 7 = 13, because a string
  // made from the bare literal would end at the NUL. The last case holds bytes that must stay as
  // they are around the one letter that changes, among them '{', which follows 'z' in ASCII.
  const std::vector<Case> cases = {
      {"", ""},
      {"    ", ""},
      {"  my.cfg  ", "MY.CFG"},
      {"a b.cfg", "A B.CFG"},
      {"\tx.cfg", "\tX.CFG"},
      {"x.cfg\t ", "X.CFG\t"},
      {"x.cfg\rignored", "X.CFG"},
      {std::string("x.cfg\0ignored", 13), "X.CFG"},
      {" \r x.cfg", ""},
      {"c:\\bbs\\q.cfg", "C:\\BBS\\Q.CFG"},
      {"\x84z{\xE1}", "\x84Z{\xE1}"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tail);
    EXPECT_EQ(configFileNameFrom(c.tail), c.name);
  }
}

TEST(ConfigFileName, EmptyNameBecomesTheDefault) {
  EXPECT_EQ(withDefaultConfigFileName(""), "QUELDAR.CFG");
  // Only a name of no characters takes the default; a tab, which the trimming above leaves
  // standing, counts as a name.
  EXPECT_EQ(withDefaultConfigFileName("\t"), "\t");
  EXPECT_EQ(withDefaultConfigFileName("MY.CFG"), "MY.CFG");
}

TEST(DateStamp, MonthDayAndTwoDigitYear) {
  struct Case {
    platform::LocalDate date;
    std::string stamp;
  };
  // The year is its last two digits, with a leading zero: 2000 gives 00 and 2107 gives 07. 2107 is
  // the last year a DOS date can hold.
  const std::vector<Case> cases = {
      {{1993, 4, 7}, "04-07-93"},  {{2005, 1, 2}, "01-02-05"},   {{1999, 12, 31}, "12-31-99"},
      {{2000, 10, 1}, "10-01-00"}, {{2107, 11, 30}, "11-30-07"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stamp);
    EXPECT_EQ(makeDateStamp(c.date), c.stamp);
  }
}

TEST(DirectoryPart, UpToTheLastBackslashOrColon) {
  struct Case {
    std::string path;
    std::string part;
  };
  // The separator stays in the part, so a file name can be joined straight onto it. A forward
  // slash does not separate: "D:\\BBS/FILES.DIR" is cut after the backslash, which gives "D:\\".
  const std::vector<Case> cases = {
      {"D:\\BBS\\FILES.DIR", "D:\\BBS\\"},
      {"D:FILES.DIR", "D:"},
      {"\\FILES.DIR", "\\"},
      {"D:\\BBS\\", "D:\\BBS\\"},
      {"FILES.DIR", ""},
      {"BBS/FILES.DIR", ""},
      {"D:\\BBS/FILES.DIR", "D:\\"},
      {"", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(directoryPart(c.path), c.part);
  }
}

// The table is built on dos, so dos must be declared before it. Tests with several cases copy
// state into a run of their own, so that no case sees what an earlier one wrote.
class ConfigurationFile : public ::testing::Test {
 protected:
  void SetUp() override { state.config.configFileName = "Q.CFG"; }
  FakeDos dos;
  channels::ChannelTable channels{dos};
  RunState state;
};

TEST_F(ConfigurationFile, SixLinesAreTakenWholeAndChannelOneIsClosed) {
  struct Case {
    const char* name;
    std::string contents;
  };
  const std::string first5 =
      " C:\\LISTS\r\nALLFILES.ZIP \r\nD:\\BBS\\FILES.DIR\r\n\r\n  Desc  \r\n";
  const std::vector<Case> cases = {
      {"six lines", first5 + "none\r\n"},
      {"last line without its end", first5 + "none"},
      {"eight lines", first5 + "none\r\nseventh\r\neighth\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeDos fresh;
    fresh.addFile("C:\\Q.CFG", c.contents);
    channels::ChannelTable table(fresh);
    RunState run = state;
    ASSERT_TRUE(readConfiguration(table, run));
    const UpdaterConfig& config = run.config;
    EXPECT_EQ(config.listDirectory, " C:\\LISTS");
    EXPECT_EQ(config.listName, "ALLFILES.ZIP ");
    EXPECT_EQ(config.directoryPath, "D:\\BBS\\FILES.DIR");
    EXPECT_EQ(config.entrySuffix, "");
    EXPECT_EQ(config.description, "  Desc  ");
    EXPECT_EQ(config.leadText, "none");
    EXPECT_EQ(config.tempPath, "D:\\BBS\\QVD$$$$$.$$0");
    EXPECT_FALSE(table.isOpen(kInputChannel));
    // After a successful reading the step in effect is that of its last part, the building of the
    // temporary path.
    EXPECT_EQ(run.step, Step::TemporaryPath);
  }
}

TEST_F(ConfigurationFile, TemporaryFileLiesBesideTheDirectoryFile) {
  for (const auto& [directory, temp] : std::vector<std::pair<std::string, std::string>>{
           {"FILES.DIR", "QVD$$$$$.$$0"},
           {"D:FILES.DIR", "D:QVD$$$$$.$$0"},
           {"D:\\BBS\\FILES.DIR", "D:\\BBS\\QVD$$$$$.$$0"}}) {
    SCOPED_TRACE(directory);
    FakeDos fresh;
    fresh.addFile("C:\\Q.CFG", "a\r\nb\r\n" + directory + "\r\nd\r\ne\r\nNONE\r\n");
    channels::ChannelTable table(fresh);
    RunState run = state;
    ASSERT_TRUE(readConfiguration(table, run));
    EXPECT_EQ(run.config.tempPath, temp);
  }
}

// Only memory can fail inside directoryPart and in joining the temporary
// file's name to its result. Each allocation of the reading is made to fail
// in turn; where the failure ends the reading, answered as a code by the line
// reader or thrown, the step in effect is the step it is charged to.
TEST_F(ConfigurationFile, MemoryFailingInsideDirectoryPartIsChargedToItsOwnStep) {
  // A directory part too long for a string's own room, so that it takes memory.
  const std::string contents =
      "C:\\LISTS\r\nALLFILES.ZIP\r\nD:\\BOARD\\AREAS\\UPLOADS\\FILES.DIR\r\nd\r\ne\r\nNONE\r\n";
  std::vector<Step> charged;
  // Goes on until a reading finishes before its nth allocation, which means that each earlier one
  // has had its turn to fail.
  for (std::size_t nth = 1;; ++nth) {
    FakeDos fresh;
    fresh.addFile("C:\\Q.CFG", contents);
    channels::ChannelTable table(fresh);
    RunState run = state;
    // Made only after the scene is set up, so that the count begins with the allocations of the
    // reading itself.
    const fake::FailingAllocation failing(nth);
    bool ended = false;
    try {
      ended = !readConfiguration(table, run);
    } catch (const std::bad_alloc&) {
      ended = true;
    }
    if (!failing.failed()) {
      ASSERT_FALSE(ended);
      break;
    }
    // Neighbouring failures at the same step are recorded once, so the list shows the order in
    // which the steps come into effect.
    if (ended && (charged.empty() || charged.back() != run.step)) charged.push_back(run.step);
  }
  // The reads at 50, directoryPart, the name joined at 60.
  EXPECT_EQ(charged, (std::vector<Step>{Step::ConfigurationFile, Step::SubOperationStart,
                                        Step::TemporaryPath}));
}

// A Ctrl-Z with other bytes behind it fails too, and the run learns where
// it stands in the file.
TEST_F(ConfigurationFile, MissingShortOrDamagedFileFailsAtStep50) {
  struct Case {
    const char* name;
    std::optional<std::string> contents;
    ErrorCode code;
    std::optional<std::uint64_t> ctrlZOffset = std::nullopt;
  };
  // Offsets count from zero and name the first Ctrl-Z: two lines of 3 bytes and the "c" put it at
  // 7, five lines of 3 bytes at 15. A file that is merely short or missing must leave the offset
  // unset. In the last case the literal is split because "\x1Af" would be read as one hex escape.
  const std::vector<Case> cases = {
      {"missing", std::nullopt, ErrorCode::FileNotFound},
      {"five lines", "a\r\nb\r\nc\r\nd\r\ne\r\n", ErrorCode::InputPastEndOfFile},
      {"empty", "", ErrorCode::InputPastEndOfFile},
      {"a Ctrl-Z in line 3 with more after it", "a\r\nb\r\nc\x1A\x1A\r\nd\r\ne\r\nf\r\n",
       ErrorCode::BadFileMode, 7},
      {"five lines, then a Ctrl-Z and a sixth",
       "a\r\nb\r\nc\r\nd\r\ne\r\n\x1A"
       "f\r\n",
       ErrorCode::BadFileMode, 15},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeDos fresh;
    if (c.contents) fresh.addFile("C:\\Q.CFG", *c.contents);
    channels::ChannelTable table(fresh);
    RunState run = state;
    const auto read = readConfiguration(table, run);
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error(), c.code);
    EXPECT_EQ(run.step, Step::ConfigurationFile);
    EXPECT_EQ(run.facts.ctrlZOffset, c.ctrlZOffset);
  }
}

TEST_F(ConfigurationFile, FilesListPathIsBuiltAsWrittenAndItsLengthTaken) {
  struct Case {
    std::string directory;
    std::string name;
    std::string path;
  };
  // A backslash is put between directory and name whatever they hold, so an empty directory leads
  // to the root and a trailing backslash is doubled.
  const std::vector<Case> cases = {
      {"C:\\LISTS", "ALLFILES.ZIP", "C:\\LISTS\\ALLFILES.ZIP"},
      {"", "ALLFILES.ZIP", "\\ALLFILES.ZIP"},
      {"C:\\LISTS\\", "ALLFILES.ZIP", "C:\\LISTS\\\\ALLFILES.ZIP"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    // No files list exists yet, so the result is dropped; the path must be set and the channel
    // closed all the same.
    RunState run = state;
    run.config.listDirectory = c.directory;
    run.config.listName = c.name;
    (void)measureFilesList(channels, run);
    EXPECT_EQ(run.config.listPath, c.path);
    EXPECT_FALSE(channels.isOpen(kInputChannel));
  }

  // The size counts the bytes behind the Ctrl-Z too: 12345 + 1 + 5 = 12351. A Ctrl-Z ends text
  // reading, but not this measure.
  dos.addFile("C:\\LISTS\\ALLFILES.ZIP", std::string(12345, 'x') + "\x1A" + "after");
  dos.addFile("C:\\LISTS\\EMPTY.ZIP", "");
  for (const auto& [name, size] : std::vector<std::pair<std::string, std::int32_t>>{
           {"ALLFILES.ZIP", 12351}, {"EMPTY.ZIP", 0}}) {
    SCOPED_TRACE(name);
    RunState run = state;
    // Starts from a value no file can have, so that the 0 of the empty file must come from the
    // call.
    run.filesListSize = -1;
    run.config.listDirectory = "C:\\LISTS";
    run.config.listName = name;
    ASSERT_TRUE(measureFilesList(channels, run));
    EXPECT_EQ(run.filesListSize, size);
    EXPECT_FALSE(channels.isOpen(kInputChannel));
    EXPECT_EQ(run.step, Step::FilesList);
  }
}

TEST_F(ConfigurationFile, FilesListSizeStaysWhenItCannotBeTaken) {
  // The directory exists, so what fails is the file and not the path to it.
  dos.addDirectory("C:\\LISTS");
  state.config.listDirectory = "C:\\LISTS";
  state.config.listName = "MISSING.ZIP";
  const auto measured = measureFilesList(channels, state);
  ASSERT_FALSE(measured);
  EXPECT_EQ(measured.error(), ErrorCode::FileNotFound);
  // The size was never set here, so it keeps the 0 that a fresh RunState starts with.
  EXPECT_EQ(state.filesListSize, 0);
  EXPECT_EQ(state.step, Step::FilesList);
}

}  // namespace
}  // namespace queldar::updater
