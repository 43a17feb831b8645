// Failure reporting on its own: the message of every step, the outcome the
// run goes on with, and the fatal report written past the channels.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "channels/ChannelTable.h"
#include "fake/FakeDos.h"
#include "updater/FailureReporting.h"

namespace queldar::updater {
namespace {

using channels::ErrorCode;
using channels::OpenMode;
using fake::FakeDos;

class FailureReporterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    state.config.configFileName = "MY.CFG";
    state.config.directoryPath = "D:\\BBS\\FILES.DIR";
    state.config.tempPath = "D:\\BBS\\QVD$$$$$.$$0";
    state.config.listPath = "C:\\LISTS\\ALLFILES.ZIP";
  }
  void openConsole() {
    ASSERT_TRUE(channels.openChannel("CONS:", kConsoleChannel, OpenMode::Output));
  }

  FakeDos dos;
  channels::ChannelTable channels{dos};
  RunState state;
  FailureReporter reporter{channels};
};

TEST_F(FailureReporterTest, EachStepHasItsMessageAndOutcome) {
  struct Case {
    std::int32_t step;
    ErrorCode code;
    std::string console;
    FailureOutcome outcome;
  };
  const std::string generic = " has occurred... Program Aborted.\r\n\r\n";
  const std::string diskFull =
      "\r\n\r\n Error Writing Temporary File 'D:\\BBS\\QVD$$$$$.$$0' (Disk Full)... Program "
      "Aborted.\r\n\r\n";
  const std::vector<Case> cases = {
      {50, ErrorCode::FileNotFound, "\r\n Configuration File MY.CFG Not Found/Invalid. \r\n\r\n",
       FailureOutcome::EndRun},
      {100, ErrorCode::PathNotFound,
       "\r\n Error Opening Temporary File 'D:\\BBS\\QVD$$$$$.$$0'... Program Aborted.\r\n\r\n",
       FailureOutcome::EndRun},
      {320, ErrorCode::FileNotFound,
       "\r\n Error Opening Archived File List 'C:\\LISTS\\ALLFILES.ZIP'... Continuing.\r\n\r\n",
       FailureOutcome::ContinueAtStep330},
      {335, ErrorCode::FileAlreadyOpen,
       "\r\n Error Opening QVD Directory 'D:\\BBS\\FILES.DIR'... Program Aborted.\r\n\r\n",
       FailureOutcome::EndRun},
      {340, ErrorCode::DiskFull, diskFull, FailureOutcome::EndRun},
      {360, ErrorCode::PathFileAccessError, diskFull, FailureOutcome::EndRun},
      {365, ErrorCode::PermissionDenied, diskFull, FailureOutcome::EndRun},
      {390, ErrorCode::DiskFull, diskFull, FailureOutcome::EndRun},
      {470, ErrorCode::BadFileNameOrNumber, "", FailureOutcome::ContinueAfterFailed},
      {0, ErrorCode::OutOfStringSpace, "\r\n\r\n Weird Error # 14 at line 0" + generic,
       FailureOutcome::EndRun},
      {10, ErrorCode::OutOfMemory, "\r\n\r\n Weird Error # 7 at line 10" + generic,
       FailureOutcome::EndRun},
      {60, ErrorCode::OutOfStringSpace, "\r\n\r\n Weird Error # 14 at line 60" + generic,
       FailureOutcome::EndRun},
      {330, ErrorCode::BadFileNameOrNumber, "\r\n\r\n Weird Error # 52 at line 330" + generic,
       FailureOutcome::EndRun},
      {350, ErrorCode::InputPastEndOfFile, "\r\n\r\n Weird Error # 62 at line 350" + generic,
       FailureOutcome::EndRun},
      {380, ErrorCode::IllegalFunctionCall, "\r\n\r\n Weird Error # 5 at line 380" + generic,
       FailureOutcome::EndRun},
      {450, ErrorCode::DiskFull, "\r\n\r\n Weird Error # 61 at line 450" + generic,
       FailureOutcome::EndRun},
      {460, ErrorCode::FileAlreadyExists, "\r\n\r\n Weird Error # 58 at line 460" + generic,
       FailureOutcome::EndRun},
      {12000, ErrorCode::OutOfStringSpace, "\r\n\r\n Weird Error # 14 at line 12000" + generic,
       FailureOutcome::EndRun},
      {12005, ErrorCode::DeviceFault, "\r\n\r\n Weird Error # 25 at line 12005" + generic,
       FailureOutcome::EndRun},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.step);
    FakeDos fresh;
    channels::ChannelTable table(fresh);
    FailureReporter fresher(table);
    RunState run = state;
    ASSERT_TRUE(table.openChannel("CONS:", kConsoleChannel, OpenMode::Output));
    run.step = static_cast<StepNumber>(c.step);

    const auto outcome = fresher.reportFailure(StepFailure{c.code, c.step}, run);
    ASSERT_TRUE(outcome);
    EXPECT_EQ(*outcome, c.outcome);
    EXPECT_EQ(fresh.console(), c.console);
    EXPECT_EQ(run.step, kReportingStep);
    // The run stays in reporting once it ends; going on makes it idle again.
    EXPECT_EQ(fresher.reporting(), c.outcome == FailureOutcome::EndRun);
    const StepFailure expected = c.outcome == FailureOutcome::EndRun ? StepFailure{c.code, c.step}
                                                                     : StepFailure{ErrorCode{0}, 0};
    EXPECT_EQ(fresher.current(), expected);
  }
}

// Channel 1 is opened again after these two: the configuration file's
// message ends the run, and after the files list's the directory file is
// opened on it.
TEST_F(FailureReporterTest, ConfigurationAndFilesListMessagesCloseChannelOne) {
  dos.addFile("C:\\A.TXT", "line\r\n");
  openConsole();
  for (const std::int32_t step : {335, 350, 320, 50}) {
    SCOPED_TRACE(step);
    if (!channels.isOpen(kInputChannel)) {
      ASSERT_TRUE(channels.openChannel("C:\\A.TXT", kInputChannel, OpenMode::Input));
    }
    FailureReporter fresh(channels);
    ASSERT_TRUE(fresh.reportFailure(StepFailure{ErrorCode::FileNotFound, step}, state));
    EXPECT_EQ(channels.isOpen(kInputChannel), step != 50 && step != 320);
  }
}

TEST_F(FailureReporterTest, ConfigurationMessageWithChannelOneNotOpen) {
  openConsole();
  ASSERT_FALSE(channels.isOpen(kInputChannel));
  const auto outcome = reporter.reportFailure(StepFailure{ErrorCode::FileNotFound, 50}, state);
  ASSERT_TRUE(outcome);
  EXPECT_EQ(*outcome, FailureOutcome::EndRun);
}

TEST_F(FailureReporterTest, GenericMessageOfCode62AtStep350Is62Characters) {
  const std::string message =
      genericFailureMessage(StepFailure{ErrorCode::InputPastEndOfFile, 350});
  EXPECT_EQ(message, " Weird Error # 62 at line 350 has occurred... Program Aborted.");
  EXPECT_EQ(message.size(), 62u);
}

TEST_F(FailureReporterTest, ReportingGoesOnAfterAContinuation) {
  openConsole();
  ASSERT_EQ(reporter.reportFailure(StepFailure{ErrorCode::FileNotFound, 320}, state),
            FailureOutcome::ContinueAtStep330);
  EXPECT_FALSE(reporter.reporting());
  ASSERT_EQ(reporter.reportFailure(StepFailure{ErrorCode::FileNotFound, 335}, state),
            FailureOutcome::EndRun);
  EXPECT_TRUE(reporter.reporting());
  EXPECT_EQ(dos.console(),
            "\r\n Error Opening Archived File List 'C:\\LISTS\\ALLFILES.ZIP'... Continuing.\r\n\r\n"
            "\r\n Error Opening QVD Directory 'D:\\BBS\\FILES.DIR'... Program Aborted.\r\n\r\n");
}

// Nothing at step 0 can fail here, so the reporter is handed such a failure
// directly: the console is not open yet, and the message cannot be written.
TEST_F(FailureReporterTest, StepZeroFailureEndsWithTheFatalReportOfCode52) {
  const auto outcome = reporter.reportFailure(StepFailure{ErrorCode::OutOfStringSpace, 0}, state);
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error(), ErrorCode::BadFileNameOrNumber);
  EXPECT_TRUE(reporter.reporting());
  EXPECT_EQ(state.step, kReportingStep);
  EXPECT_EQ(dos.console(), "");

  EXPECT_EQ(endWithFatalReport(dos, channels, StepFailure{outcome.error(), state.step}), 255);
  EXPECT_EQ(dos.console(),
            "\r\nBad file name or number in line 9999 of module QUELDAR  at address 270F:0034\r\n");
}

TEST_F(FailureReporterTest, FatalReportNamesCodeStepAndLocation) {
  struct Case {
    ErrorCode code;
    std::int32_t step;
    std::string line;
  };
  const std::vector<Case> cases = {
      {ErrorCode::DiskFull, 470, "Disk full in line 470 of module QUELDAR  at address 01D6:003D"},
      {ErrorCode::PathFileAccessError, 9999,
       "Path/File access error in line 9999 of module QUELDAR  at address 270F:004B"},
      {ErrorCode::IllegalFunctionCall, 12003,
       "Illegal function call in line 12003 of module QUELDAR  at address 2EE3:0005"},
      {ErrorCode{200}, 9999,
       "Unprintable error in line 9999 of module QUELDAR  at address 270F:00C8"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    FakeDos fresh;
    channels::ChannelTable table(fresh);
    EXPECT_EQ(endWithFatalReport(fresh, table, StepFailure{c.code, c.step}), 255);
    EXPECT_EQ(fresh.console(), "\r\n" + c.line + "\r\n");
  }
}

TEST_F(FailureReporterTest, FatalReportClosesEveryChannelWritingOutItsBuffer) {
  ASSERT_TRUE(channels.openChannel("C:\\OUT.TMP", kTemporaryChannel, OpenMode::Output));
  ASSERT_TRUE(channels.writeLine(kTemporaryChannel, "kept"));
  openConsole();
  ASSERT_EQ(dos.contents("C:\\OUT.TMP"), "");

  EXPECT_EQ(endWithFatalReport(dos, channels, StepFailure{ErrorCode::DiskFull, 9999}), 255);
  EXPECT_EQ(dos.contents("C:\\OUT.TMP"), "kept\r\n");
  EXPECT_FALSE(channels.isOpen(kTemporaryChannel));
  EXPECT_FALSE(channels.isOpen(kConsoleChannel));
  EXPECT_EQ(dos.console(),
            "\r\nDisk full in line 9999 of module QUELDAR  at address 270F:003D\r\n");
}

}  // namespace
}  // namespace queldar::updater
