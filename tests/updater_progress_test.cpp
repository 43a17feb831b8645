// The console progress: the verifying and creating lines, the glyph's turns
// and the done text, byte for byte.
#include <gtest/gtest.h>

#include <string>

#include "board_paths.h"
#include "channels/ChannelTable.h"
#include "fake/FakeDos.h"
#include "updater/ProgressDisplay.h"

namespace queldar::updater {
namespace {

using board::glyphTurns;
using channels::ErrorCode;
using channels::OpenMode;
using fake::FakeDos;

// Checks the progress texts by running the display code against an in-memory DOS and comparing the
// raw console bytes. The fixture opens the console channel first, since the display functions
// write through the channel table. They also record their step in the shared run state, which the
// tests read back.
class Progress : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(channels.openChannel("CONS:", kConsoleChannel, OpenMode::Output));
  }
  FakeDos dos;
  // Declared after dos because members are built in declaration order and the table is constructed
  // from it.
  channels::ChannelTable channels{dos};
  RunState state;
  ProgressSpinner spinner;
};

TEST_F(Progress, StartLinesLeaveTheCreatingLineOpen) {
  for (const std::string path : {"C:\\BBS\\FILES.DIR", ""}) {
    SCOPED_TRACE(path);
    FakeDos fresh;
    channels::ChannelTable table(fresh);
    ASSERT_TRUE(table.openChannel("CONS:", kConsoleChannel, OpenMode::Output));
    state.config.directoryPath = path;
    // The state outlives each pass, so without this reset the second pass would find ProgressStart
    // already set.
    state.step = Step::FilesList;
    ASSERT_TRUE(showProgressStart(table, state));
    EXPECT_EQ(state.step, Step::ProgressStart);
    EXPECT_EQ(fresh.console(), "\r\n\xFE Verifying " + path + " ...       Done. \r\n" +
                                   "\xFE Creating a New " + path + " ...    ");
  }
}

TEST_F(Progress, GlyphCyclesThroughFourTextsFromPhaseOne) {
  // Six turns run past the four texts, so the wrap back to the first shows.
  for (int i = 0; i < 6; ++i) {
    ASSERT_TRUE(spinner.advance(channels, state));
    EXPECT_EQ(state.step, Step::GlyphWrite);
  }
  EXPECT_EQ(dos.console(), glyphTurns(6));

  // Reset, the glyph starts again at the first text.
  spinner.reset();
  ASSERT_TRUE(spinner.advance(channels, state));
  EXPECT_EQ(dos.console(), glyphTurns(6) + glyphTurns(1));
}

TEST_F(Progress, GlyphWriteFailsUnderItsOwnStep) {
  ASSERT_TRUE(channels.closeChannel(kConsoleChannel));
  // Starting from another step proves that advance sets GlyphWrite even when its write fails.
  state.step = Step::PlainLineCopy;
  const auto turned = spinner.advance(channels, state);
  ASSERT_FALSE(turned);
  EXPECT_EQ(turned.error(), ErrorCode::BadFileNameOrNumber);
  EXPECT_EQ(state.step, Step::GlyphWrite);
}

TEST_F(Progress, DoneTextOverwritesTheLastThreeCharacters) {
  ASSERT_TRUE(showProgressDone(channels, state));
  EXPECT_EQ(dos.console(), "\b\b\b Done. \r\n \r\n \r\n");
}

}  // namespace
}  // namespace queldar::updater
