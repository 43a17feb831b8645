#include "updater/FailureReporting.h"

#include <cstdio>
#include <string_view>

namespace queldar::updater {

using channels::ErrorCode;
using channels::failWith;
using channels::Result;
using channels::Status;

namespace {

// A number as the messages show it: its sign place (a blank, or a minus
// sign), the digits, and a blank.
std::string numberText(std::int32_t value) {
  if (value < 0) return std::to_string(value) + " ";
  return " " + std::to_string(value) + " ";
}

FailureOutcome outcomeFor(Step step) {
  switch (step) {
    case Step::FilesList: return FailureOutcome::ContinueAtStep330;
    case Step::ConsoleClose: return FailureOutcome::ContinueAfterFailed;
    default: return FailureOutcome::EndRun;
  }
}

// Where the failed operation was: its step number, a colon, its failure
// code, each as four hexadecimal digits.
std::string fatalAddress(const StepFailure& failure) {
  char text[16];
  std::snprintf(text, sizeof text, "%04X:%04X", static_cast<unsigned>(numberOf(failure.step)),
                static_cast<unsigned>(static_cast<std::uint16_t>(failure.code)));
  return text;
}

void writeToStandardOutput(platform::DosServices& dos, std::string_view text) {
  for (const char c : text) dos.consoleOut(static_cast<std::uint8_t>(c));
}

}  // namespace

Result<FailureOutcome> FailureReporter::reportFailure(const StepFailure& failure, RunState& state) {
  reporting_ = true;
  current_ = failure;
  state.step = Step::Reporting;
  if (auto written = writeMessage(failure, state.config); !written) {
    return failWith(written.error());
  }
  const FailureOutcome outcome = outcomeFor(failure.step);
  if (outcome != FailureOutcome::EndRun) {
    current_ = StepFailure{ErrorCode{0}, Step::Start};
    reporting_ = false;
  }
  return outcome;
}

Status FailureReporter::writeLines(std::initializer_list<std::string_view> lines) {
  for (const std::string_view line : lines) {
    if (auto written = channels_.writeLine(kConsoleChannel, line); !written) return written;
  }
  return {};
}

Status FailureReporter::writeMessage(const StepFailure& failure, const UpdaterConfig& config) {
  switch (failure.step) {
    case Step::ConfigurationFile:
      if (auto closed = channels_.closeChannel(kInputChannel); !closed) return closed;
      return writeLines(
          {"", " Configuration File " + config.configFileName + " Not Found/Invalid. ", ""});
    case Step::TemporaryFile:
      return writeLines(
          {"", " Error Opening Temporary File '" + config.tempPath + "'... Program Aborted.", ""});
    case Step::FilesList:
      // The run goes on and opens the directory file on channel 1, where
      // the files list may still be open when measuring it failed.
      if (auto closed = channels_.closeChannel(kInputChannel); !closed) return closed;
      return writeLines(
          {"", " Error Opening Archived File List '" + config.listPath + "'... Continuing.", ""});
    case Step::DirectoryLine:
      return writeLines(
          {"", " Error Opening QVD Directory '" + config.directoryPath + "'... Program Aborted.",
           ""});
    case Step::PlainLineCopy:
    case Step::HeldLinesCopy:
    case Step::LeadModeLineCopy:
    case Step::EntryEnd:
      // Whatever the code: the text speaks of a full disk.
      return writeLines({"", "",
                         " Error Writing Temporary File '" + config.tempPath +
                             "' (Disk Full)... Program Aborted.",
                         ""});
    case Step::ConsoleClose: return {};
    default: return writeLines({"", "", genericFailureMessage(failure), ""});
  }
}

std::string genericFailureMessage(const StepFailure& failure) {
  return " Weird Error #" + numberText(static_cast<std::int16_t>(failure.code)) + "at line" +
         numberText(numberOf(failure.step)) + "has occurred... Program Aborted.";
}

int endWithFatalReport(platform::DosServices& dos, channels::ChannelTable& channels,
                       const StepFailure& failure) {
  std::string report = "\r\n";
  report += channels::errorText(failure.code);
  report += " in line " + std::to_string(numberOf(failure.step)) +
            " of module QUELDAR  at address " + fatalAddress(failure) + "\r\n";
  writeToStandardOutput(dos, report);

  // The run is over either way: a failure while closing has nowhere left to
  // be reported.
  (void)channels.closeAllChannels();

  if (dos.isConsole(0) && dos.isConsole(1)) {
    writeToStandardOutput(dos, "\r\nHit any key to return to system");
    dos.pauseBriefly();
    dos.discardTypeAhead();
    writeToStandardOutput(dos, "\r\n");
  }
  return kFatalReportStatus;
}

}  // namespace queldar::updater
