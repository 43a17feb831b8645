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

// Checks how a failed step becomes a console message and an outcome, and what is written when even
// that message fails. The fixture stacks a channel table on the in-memory DOS and a reporter on
// the table, so a test can read the reporter's output back from the DOS console. Messages need the
// console channel open first; the fatal report does not, as it goes to the DOS directly and closes
// the channels. A reporter keeps its reporting state after an outcome that ends the run, so tests
// that run through several failures make a new one for each.
class FailureReporterTest : public ::testing::Test {
 protected:
  // Four different values, so that a message quoting the wrong configuration field cannot match
  // the expected text.
  void SetUp() override {
    state.config.configFileName = "MY.CFG";
    state.config.directoryPath = "D:\\BBS\\FILES.DIR";
    state.config.tempPath = "D:\\BBS\\QVD$$$$$.$$0";
    state.config.listPath = "C:\\LISTS\\ALLFILES.ZIP";
  }
  // An ASSERT that fails here leaves only this helper; the calling test is marked failed but goes
  // on.
  void openConsole() {
    ASSERT_TRUE(channels.openChannel("CONS:", kConsoleChannel, OpenMode::Output));
  }

  // Declaration order matters: the table is built on the DOS and the reporter on the table, and
  // destruction runs the other way round.
  FakeDos dos;
  channels::ChannelTable channels{dos};
  RunState state;
  FailureReporter reporter{channels};
};

TEST_F(FailureReporterTest, EachStepHasItsMessageAndOutcome) {
  struct Case {
    Step step;
    ErrorCode code;
    // Everything the console must hold, line ends included; empty for ConsoleClose, which reports
    // nothing and continues.
    std::string console;
    FailureOutcome outcome;
  };
  const std::string generic = " has occurred... Program Aborted.\r\n\r\n";
  // Shared by four steps. Two of their cases fail with PathFileAccessError and PermissionDenied,
  // and the text still says Disk Full.
  const std::string diskFull =
      "\r\n\r\n Error Writing Temporary File 'D:\\BBS\\QVD$$$$$.$$0' (Disk Full)... Program "
      "Aborted.\r\n\r\n";
  const std::vector<Case> cases = {
      {Step::ConfigurationFile, ErrorCode::FileNotFound,
       "\r\n Configuration File MY.CFG Not Found/Invalid. \r\n\r\n", FailureOutcome::EndRun},
      {Step::TemporaryFile, ErrorCode::PathNotFound,
       "\r\n Error Opening Temporary File 'D:\\BBS\\QVD$$$$$.$$0'... Program Aborted.\r\n\r\n",
       FailureOutcome::EndRun},
      {Step::FilesList, ErrorCode::FileNotFound,
       "\r\n Error Opening Archived File List 'C:\\LISTS\\ALLFILES.ZIP'... Continuing.\r\n\r\n",
       FailureOutcome::ContinueAtStep330},
      {Step::DirectoryLine, ErrorCode::FileAlreadyOpen,
       "\r\n Error Opening QVD Directory 'D:\\BBS\\FILES.DIR'... Program Aborted.\r\n\r\n",
       FailureOutcome::EndRun},
      {Step::PlainLineCopy, ErrorCode::DiskFull, diskFull, FailureOutcome::EndRun},
      {Step::HeldLinesCopy, ErrorCode::PathFileAccessError, diskFull, FailureOutcome::EndRun},
      {Step::LeadModeLineCopy, ErrorCode::PermissionDenied, diskFull, FailureOutcome::EndRun},
      {Step::EntryEnd, ErrorCode::DiskFull, diskFull, FailureOutcome::EndRun},
      {Step::ConsoleClose, ErrorCode::BadFileNameOrNumber, "", FailureOutcome::ContinueAfterFailed},
      {Step::Start, ErrorCode::OutOfStringSpace, "\r\n\r\n Weird Error # 14 at line 0" + generic,
       FailureOutcome::EndRun},
      {Step::Banner, ErrorCode::OutOfMemory, "\r\n\r\n Weird Error # 7 at line 10" + generic,
       FailureOutcome::EndRun},
      {Step::TemporaryPath, ErrorCode::OutOfStringSpace,
       "\r\n\r\n Weird Error # 14 at line 60" + generic, FailureOutcome::EndRun},
      {Step::ProgressStart, ErrorCode::BadFileNameOrNumber,
       "\r\n\r\n Weird Error # 52 at line 330" + generic, FailureOutcome::EndRun},
      {Step::TwoBlankLine, ErrorCode::InputPastEndOfFile,
       "\r\n\r\n Weird Error # 62 at line 350" + generic, FailureOutcome::EndRun},
      {Step::EntryStart, ErrorCode::IllegalFunctionCall,
       "\r\n\r\n Weird Error # 5 at line 380" + generic, FailureOutcome::EndRun},
      {Step::TemporaryClose, ErrorCode::DiskFull, "\r\n\r\n Weird Error # 61 at line 450" + generic,
       FailureOutcome::EndRun},
      {Step::Replacement, ErrorCode::FileAlreadyExists,
       "\r\n\r\n Weird Error # 58 at line 460" + generic, FailureOutcome::EndRun},
      {Step::SubOperationStart, ErrorCode::OutOfStringSpace,
       "\r\n\r\n Weird Error # 14 at line 12000" + generic, FailureOutcome::EndRun},
      {Step::GlyphWrite, ErrorCode::DeviceFault,
       "\r\n\r\n Weird Error # 25 at line 12005" + generic, FailureOutcome::EndRun},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(numberOf(c.step));
    FakeDos fresh;
    channels::ChannelTable table(fresh);
    FailureReporter fresher(table);
    // A copy, because reportFailure moves the step to Reporting; the next case must start from the
    // fixture's state.
    RunState run = state;
    ASSERT_TRUE(table.openChannel("CONS:", kConsoleChannel, OpenMode::Output));
    run.step = c.step;

    const auto outcome = fresher.reportFailure(StepFailure{c.code, c.step}, run);
    // The result holds an outcome only if the message could be written; otherwise it holds the
    // error code of the write.
    ASSERT_TRUE(outcome);
    EXPECT_EQ(*outcome, c.outcome);
    EXPECT_EQ(fresh.console(), c.console);
    EXPECT_EQ(run.step, Step::Reporting);
    // The run stays in reporting once it ends; going on makes it idle again.
    EXPECT_EQ(fresher.reporting(), c.outcome == FailureOutcome::EndRun);
  }
}

// Channel 1 is opened again after these two: the configuration file's
// message ends the run, and after the files list's the directory file is
// opened on it.
TEST_F(FailureReporterTest, ConfigurationAndFilesListMessagesCloseChannelOne) {
  dos.addFile("C:\\A.TXT", "line\r\n");
  openConsole();
  for (const Step step :
       {Step::DirectoryLine, Step::TwoBlankLine, Step::FilesList, Step::ConfigurationFile}) {
    SCOPED_TRACE(numberOf(step));
    // The first two steps leave channel 1 open, so the file is opened at the first pass and again
    // only after FilesList has closed it.
    if (!channels.isOpen(kInputChannel)) {
      ASSERT_TRUE(channels.openChannel("C:\\A.TXT", kInputChannel, OpenMode::Input));
    }
    // DirectoryLine and TwoBlankLine end the run and would leave a shared reporter in its
    // reporting state.
    FailureReporter fresh(channels);
    ASSERT_TRUE(fresh.reportFailure(StepFailure{ErrorCode::FileNotFound, step}, state));
    EXPECT_EQ(channels.isOpen(kInputChannel),
              step != Step::ConfigurationFile && step != Step::FilesList);
  }
}

// This message closes channel 1, and finding it already closed must not turn into a failure of its
// own: the outcome is still EndRun.
TEST_F(FailureReporterTest, ConfigurationMessageWithChannelOneNotOpen) {
  openConsole();
  ASSERT_FALSE(channels.isOpen(kInputChannel));
  const auto outcome =
      reporter.reportFailure(StepFailure{ErrorCode::FileNotFound, Step::ConfigurationFile}, state);
  ASSERT_TRUE(outcome);
  EXPECT_EQ(*outcome, FailureOutcome::EndRun);
}

// The bare message, without the two CR LF pairs that surround it on the console. Each number has a
// space before it, which counts towards the length.
TEST_F(FailureReporterTest, GenericMessageOfCode62AtStep350Is62Characters) {
  const std::string message =
      genericFailureMessage(StepFailure{ErrorCode::InputPastEndOfFile, Step::TwoBlankLine});
  EXPECT_EQ(message, " Weird Error # 62 at line 350 has occurred... Program Aborted.");
  EXPECT_EQ(message.size(), 62u);
}

// One reporter takes both failures: the continuation makes it idle, so the second failure gets its
// own message and outcome, written after the first on the same console.
TEST_F(FailureReporterTest, ReportingGoesOnAfterAContinuation) {
  openConsole();
  ASSERT_EQ(reporter.reportFailure(StepFailure{ErrorCode::FileNotFound, Step::FilesList}, state),
            FailureOutcome::ContinueAtStep330);
  EXPECT_FALSE(reporter.reporting());
  ASSERT_EQ(
      reporter.reportFailure(StepFailure{ErrorCode::FileNotFound, Step::DirectoryLine}, state),
      FailureOutcome::EndRun);
  EXPECT_TRUE(reporter.reporting());
  EXPECT_EQ(dos.console(),
            "\r\n Error Opening Archived File List 'C:\\LISTS\\ALLFILES.ZIP'... Continuing.\r\n\r\n"
            "\r\n Error Opening QVD Directory 'D:\\BBS\\FILES.DIR'... Program Aborted.\r\n\r\n");
}

// Nothing at step 0 can fail here, so the reporter is handed such a failure
// directly: the console is not open yet, and the message cannot be written.
TEST_F(FailureReporterTest, StepZeroFailureEndsWithTheFatalReportOfCode52) {
  const auto outcome =
      reporter.reportFailure(StepFailure{ErrorCode::OutOfStringSpace, Step::Start}, state);
  ASSERT_FALSE(outcome);
  // The write to the unopened console fails with code 52, and that replaces the original code 14
  // in the result.
  EXPECT_EQ(outcome.error(), ErrorCode::BadFileNameOrNumber);
  EXPECT_TRUE(reporter.reporting());
  EXPECT_EQ(state.step, Step::Reporting);
  EXPECT_EQ(dos.console(), "");

  // The step is now Reporting, number 9999, so the address is 270F (9999 in hexadecimal) and 0034
  // (52).
  EXPECT_EQ(endWithFatalReport(dos, channels, StepFailure{outcome.error(), state.step}), 255);
  EXPECT_EQ(dos.console(),
            "\r\nBad file name or number in line 9999 of module QUELDAR  at address 270F:0034\r\n");
}

// The address is the step number and the error code, each as four hexadecimal digits: step 470 and
// code 61 give 01D6:003D. A code without a text of its own, such as 200, reads "Unprintable error"
// but still shows as 00C8.
TEST_F(FailureReporterTest, FatalReportNamesCodeStepAndLocation) {
  struct Case {
    ErrorCode code;
    Step step;
    std::string line;
  };
  const std::vector<Case> cases = {
      {ErrorCode::DiskFull, Step::ConsoleClose,
       "Disk full in line 470 of module QUELDAR  at address 01D6:003D"},
      {ErrorCode::PathFileAccessError, Step::Reporting,
       "Path/File access error in line 9999 of module QUELDAR  at address 270F:004B"},
      {ErrorCode::IllegalFunctionCall, Step::GlyphTextPhase3,
       "Illegal function call in line 12003 of module QUELDAR  at address 2EE3:0005"},
      {ErrorCode{200}, Step::Reporting,
       "Unprintable error in line 9999 of module QUELDAR  at address 270F:00C8"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    FakeDos fresh;
    channels::ChannelTable table(fresh);
    // No channel is opened on this table, so the text can only have reached the console past the
    // channels.
    EXPECT_EQ(endWithFatalReport(fresh, table, StepFailure{c.code, c.step}), 255);
    EXPECT_EQ(fresh.console(), "\r\n" + c.line + "\r\n");
  }
}

TEST_F(FailureReporterTest, FatalReportClosesEveryChannelWritingOutItsBuffer) {
  ASSERT_TRUE(channels.openChannel("C:\\OUT.TMP", kTemporaryChannel, OpenMode::Output));
  ASSERT_TRUE(channels.writeLine(kTemporaryChannel, "kept"));
  openConsole();
  // The line is still in the channel's buffer; this shows that the bytes found later were written
  // out by the fatal report's closing of the channels.
  ASSERT_EQ(dos.contents("C:\\OUT.TMP"), "");

  EXPECT_EQ(endWithFatalReport(dos, channels, StepFailure{ErrorCode::DiskFull, Step::Reporting}),
            255);
  EXPECT_EQ(dos.contents("C:\\OUT.TMP"), "kept\r\n");
  EXPECT_FALSE(channels.isOpen(kTemporaryChannel));
  EXPECT_FALSE(channels.isOpen(kConsoleChannel));
  EXPECT_EQ(dos.console(),
            "\r\nDisk full in line 9999 of module QUELDAR  at address 270F:003D\r\n");
}

}  // namespace
}  // namespace queldar::updater
