/*
 * Turns a failed step into a console message and a decision on how the run goes on, and ends the
 * run with one last line where that cannot be done. reportFailure marks the reporter busy, sets
 * the state to Step::Reporting, has writeMessage print what failureMessage built, and maps the
 * failed step to an outcome. A channel failure on that path comes back as its code.
 * endWithFatalReport takes the other road: it sends fatalLine through the system services instead
 * of a channel, and only then closes the channels.
 */
#include "updater/FailureReporting.h"

#include <algorithm>
#include <cstdio>
#include <string_view>

#include "updater/ExitStatus.h"

namespace queldar::updater {

using channels::ErrorCode;
using channels::failWith;
using channels::Result;
using channels::Status;

namespace {

// A number as the messages show it: its sign place (a blank, or a minus
// sign), the digits, and a blank.
std::string numberText(std::int32_t value) {
  // std::to_string brings the minus sign itself, so both ways give the same layout: 5 becomes " 5
  // " and -5 becomes "-5 ".
  if (value < 0) return std::to_string(value) + " ";
  return " " + std::to_string(value) + " ";
}

FailureOutcome outcomeFor(Step step) {
  // Only these two failures leave the run alive. A step added later ends the run unless it gets a
  // case here.
  switch (step) {
    case Step::FilesList: return FailureOutcome::ContinueAtStep330;
    case Step::ConsoleClose: return FailureOutcome::ContinueAfterFailed;
    default: return FailureOutcome::EndRun;
  }
}

void writeToStandardOutput(platform::DosSystemServices& system, std::string_view text) {
  for (const char c : text) system.consoleOut(static_cast<std::uint8_t>(c));
}

}  // namespace

FatalLine fatalLine(const StepFailure& failure) {
  const std::string_view name = channels::errorText(failure.code);
  FatalLine line{};
  const int length = std::snprintf(
      line.text, sizeof line.text, "%.*s in line %d of module QUELDAR  at address %04X:%04X",
      static_cast<int>(name.size()), name.data(), static_cast<int>(numberOf(failure.step)),
      static_cast<unsigned>(numberOf(failure.step)),
      static_cast<unsigned>(static_cast<std::uint16_t>(failure.code)));
  // snprintf answers the length the whole text would have had, which may exceed the buffer, or a
  // negative number on an error. The cap of 159 keeps view() inside the text and off the closing
  // null.
  line.length = length < 0 ? 0 : std::min(static_cast<std::size_t>(length), sizeof line.text - 1);
  return line;
}

Result<FailureOutcome> FailureReporter::reportFailure(const StepFailure& failure, RunState& state) {
  // Stays true on the early return below, so a failure while writing the message still counts as
  // one during reporting.
  reporting_ = true;
  state.step = Step::Reporting;
  if (auto written = writeMessage(failure, state.config); !written) {
    return failWith(written.error());
  }
  const FailureOutcome outcome = outcomeFor(failure.step);
  if (outcome != FailureOutcome::EndRun) reporting_ = false;
  return outcome;
}

Status FailureReporter::writeMessage(const StepFailure& failure, const UpdaterConfig& config) {
  // Channel 1 is freed after the configuration file's failure, and after the
  // files list's: the run goes on and opens the directory file there, and
  // the files list may still be open when measuring it failed.
  if (failure.step == Step::ConfigurationFile || failure.step == Step::FilesList) {
    if (auto closed = channels_.closeChannel(kInputChannel); !closed) return closed;
  }
  const auto message = failureMessage(failure, config);
  if (!message) return {};
  for (int i = 0; i < message->emptyLinesBefore; ++i) {
    if (auto written = channels_.writeLine(kConsoleChannel, ""); !written) return written;
  }
  if (auto written = channels_.writeLine(kConsoleChannel, message->line()); !written) {
    return written;
  }
  return channels_.writeLine(kConsoleChannel, "");
}

std::optional<FailureMessage> failureMessage(const StepFailure& failure,
                                             const UpdaterConfig& config) {
  switch (failure.step) {
    case Step::ConfigurationFile:
      return FailureMessage{1, " Configuration File ", config.configFileName,
                            " Not Found/Invalid. "};
    case Step::TemporaryFile:
      return FailureMessage{1, " Error Opening Temporary File '", config.tempPath,
                            "'... Program Aborted."};
    case Step::FilesList:
      return FailureMessage{1, " Error Opening Archived File List '", config.listPath,
                            "'... Continuing."};
    case Step::DirectoryLine:
      return FailureMessage{1, " Error Opening QVD Directory '", config.directoryPath,
                            "'... Program Aborted."};
    case Step::PlainLineCopy:
    case Step::HeldLinesCopy:
    case Step::LeadModeLineCopy:
    case Step::EntryEnd:
      // Whatever the code: the text speaks of a full disk.
      return FailureMessage{2, " Error Writing Temporary File '", config.tempPath,
                            "' (Disk Full)... Program Aborted."};
    case Step::ConsoleClose: return std::nullopt;
    default: return FailureMessage{2, genericFailureMessage(failure), {}, {}};
  }
}

std::string genericFailureMessage(const StepFailure& failure) {
  return " Weird Error #" + numberText(static_cast<std::int16_t>(failure.code)) + "at line" +
         numberText(numberOf(failure.step)) + "has occurred... Program Aborted.";
}

std::string fatalReportLine(const StepFailure& failure) {
  return std::string(fatalLine(failure).view());
}

int endWithFatalReport(platform::DosSystemServices& system, channels::ChannelTable& channels,
                       const StepFailure& failure) {
  const FatalLine line = fatalLine(failure);
  writeToStandardOutput(system, "\r\n");
  writeToStandardOutput(system, line.view());
  writeToStandardOutput(system, "\r\n");

  // The run is over either way: a failure while closing has nowhere left to
  // be reported.
  (void)channels.closeAllChannels();

  // Standard input and standard output must both be a console. With either one redirected these
  // closing lines are left out, and the output ends with the report.
  if (system.isConsole(0) && system.isConsole(1)) {
    writeToStandardOutput(system, "\r\nHit any key to return to system");
    system.pauseBriefly();
    system.discardTypeAhead();
    writeToStandardOutput(system, "\r\n");
  }
  return kFatalReportStatus;
}

}  // namespace queldar::updater
