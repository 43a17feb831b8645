// The temporary file's life: created on its channel at step 100, then given
// the directory file's name at step 460.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "board_paths.h"
#include "channels/ChannelTable.h"
#include "fake/FakeDos.h"
#include "updater/TemporaryFile.h"

namespace queldar::updater {
namespace {

using channels::ErrorCode;
using channels::OpenMode;
using fake::CallKind;
using fake::FakeDos;

// Both names have static storage, so the lambdas in the case table can use them without a capture.
const std::string& kDirectory = board::kDirectoryPath;
const std::string& kTemp = board::kTempPath;

TEST(TemporaryFile, IsCreatedOnChannelFourAtStep100) {
  FakeDos dos;
  channels::ChannelTable channels{dos};
  RunState state;
  // The file starts with text in it, so the empty contents expected below show that opening the
  // channel discards what an earlier run left.
  dos.addFile(kTemp, "left over");
  state.config.tempPath = kTemp;
  ASSERT_TRUE(openTemporaryFile(channels, state));
  EXPECT_EQ(state.step, Step::TemporaryFile);
  ASSERT_TRUE(channels.isOpen(kTemporaryChannel));
  // Closing also frees the channel number, which the second call below uses again.
  ASSERT_TRUE(channels.closeChannel(kTemporaryChannel));
  EXPECT_EQ(dos.contents(kTemp), "");

  // Here the folder is absent, not just the file. An output open would create a missing file, so
  // the expected error is about the path.
  state.config.tempPath = "C:\\NONE\\QVD$$$$$.$$0";
  const auto opened = openTemporaryFile(channels, state);
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error(), ErrorCode::PathNotFound);
}

// Holds the state replaceDirectory starts from: an old directory file, a temporary file still open
// with one line written, and an open console channel.
class Replacement : public ::testing::Test {
 protected:
  void SetUp() override {
    dos.addFile(kDirectory, "old\r\n");
    state.config.directoryPath = kDirectory;
    state.config.tempPath = kTemp;
    ASSERT_TRUE(channels.openChannel("CONS:", kConsoleChannel, OpenMode::Output));
    ASSERT_TRUE(channels.openChannel(kTemp, kTemporaryChannel, OpenMode::Output));
    ASSERT_TRUE(channels.writeLine(kTemporaryChannel, "new"));
  }
  FakeDos dos;
  // Declared after dos because it is built from it; members are constructed in this order and
  // destroyed in reverse.
  channels::ChannelTable channels{dos};
  RunState state;
};

TEST_F(Replacement, TemporaryFileTakesTheDirectoryFilesName) {
  // Set on the old file so that the check after the replacement shows the name still carries this
  // attribute once the contents are new.
  dos.setAttributes(kDirectory, platform::ArchiveAttribute);
  ASSERT_TRUE(replaceDirectory(channels, state));
  EXPECT_EQ(dos.attributes(kDirectory), platform::ArchiveAttribute);
  // One call puts the new file in its place.
  EXPECT_EQ(dos.callCount(CallKind::Replace), 1u);
  EXPECT_EQ(dos.contents(kDirectory), "new\r\n");
  EXPECT_FALSE(dos.exists(kTemp));
  EXPECT_EQ(dos.console(), "\b\b\b Done. \r\n \r\n \r\n");
  EXPECT_EQ(state.step, Step::Replacement);
}

// Each case sets up one fault after the line is written and before replaceDirectory runs, then
// checks the error, the step reached, both files and the console.
TEST_F(Replacement, FailuresLeaveTheFilesAsTheyStand) {
  struct Case {
    const char* name;
    std::function<void(FakeDos&)> fault;
    ErrorCode code;
    // Tells a failed close from a failed replacement. A successful run also ends at Replacement,
    // so the step alone does not prove failure.
    Step step;
    std::optional<std::string> directory;  // none: no file under its name
    std::string temp;
  };
  // In the disk-full case the line is "new\r\n", five bytes, and room is left for two more after
  // writeLine has returned. The file ends as "ne", so the bytes reach the disk only at the close,
  // and the replacement must not follow a failed close.
  const std::vector<Case> cases = {
      {"close finds the disk full", [](FakeDos& d) { d.setCapacity('C', d.usedBytes('C') + 2); },
       ErrorCode::DiskFull, Step::TemporaryClose, "old\r\n", "ne"},
      {"directory file read-only",
       [](FakeDos& d) { d.setAttributes(kDirectory, platform::ReadOnlyAttribute); },
       ErrorCode::PathFileAccessError, Step::Replacement, "old\r\n", "new\r\n"},
      {"directory file held by another program",
       [](FakeDos& d) { d.holdElsewhere(kDirectory, platform::SharingViolation); },
       ErrorCode::PathFileAccessError, Step::Replacement, "old\r\n", "new\r\n"},
      {"new file refused its name",
       [](FakeDos& d) {
         // Only the move half fails, and the old file must still stand under its name with the new
         // text kept in the temporary file.
         d.failReplace(1, platform::ReplacementHalf::Move,
                       platform::DosFailure{platform::AccessDenied, 5});
       },
       ErrorCode::FileAlreadyExists, Step::Replacement, "old\r\n", "new\r\n"},
      {"directory file gone meanwhile", [](FakeDos& d) { d.deleteFromScene(kDirectory); },
       ErrorCode::FileNotFound, Step::Replacement, std::nullopt, "new\r\n"},
      {"device error in the replacement",
       [](FakeDos& d) {
         d.failCall(CallKind::Replace, 1, FakeDos::criticalError(platform::WriteFault));
       },
       ErrorCode::DeviceFault, Step::Replacement, "old\r\n", "new\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh disk and channel table for each case keep one fault from reaching the next; the
    // fixture supplies only the paths in state.
    FakeDos fresh;
    channels::ChannelTable table(fresh);
    fresh.addFile(kDirectory, "old\r\n");
    ASSERT_TRUE(table.openChannel("CONS:", kConsoleChannel, OpenMode::Output));
    ASSERT_TRUE(table.openChannel(kTemp, kTemporaryChannel, OpenMode::Output));
    ASSERT_TRUE(table.writeLine(kTemporaryChannel, "new"));
    c.fault(fresh);
    RunState run = state;

    const auto replaced = replaceDirectory(table, run);
    ASSERT_FALSE(replaced);
    EXPECT_EQ(replaced.error(), c.code);
    EXPECT_EQ(run.step, c.step);
    // Existence is compared first, since the case with the directory file gone has no contents to
    // read.
    EXPECT_EQ(fresh.exists(kDirectory), c.directory.has_value());
    if (c.directory) {
      EXPECT_EQ(fresh.contents(kDirectory), *c.directory);
    }
    EXPECT_EQ(fresh.contents(kTemp), c.temp);
    // Nothing is printed on failure, so the "Done." text must wait until the replacement has
    // succeeded.
    EXPECT_EQ(fresh.console(), "");
  }
}

}  // namespace
}  // namespace queldar::updater
