// What the run does with a failed operation: the message that belongs to its
// step on the console, how the run goes on, and the fatal report for a
// failure that cannot be reported that way.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "channels/ChannelTable.h"
#include "platform/DosServices.h"
#include "updater/RunState.h"

namespace queldar::updater {

enum class FailureOutcome { EndRun, ContinueAtStep330, ContinueAfterFailed };

// A failure message as the console shows it: empty lines, the message line
// (with its blanks), one empty line. The line is kept as its words around the
// one value it shows, so that the notice can show that value safely.
struct FailureMessage {
  int emptyLinesBefore;
  std::string words;
  // A name or a path exactly as the failed operation used it, then the
  // words after it; both empty for the generic message.
  std::string_view value;
  std::string_view closing;

  std::string line() const { return words + std::string(value) + std::string(closing); }
};

// The message of the failure's step; none for a step whose failure is not
// reported.
std::optional<FailureMessage> failureMessage(const StepFailure& failure,
                                             const UpdaterConfig& config);

class FailureReporter {
 public:
  explicit FailureReporter(channels::ChannelTable& channels) : channels_(channels) {}

  // From the handover until the run goes on; after EndRun for good.
  bool reporting() const { return reporting_; }

  // Writes the message of the failure's step on the console channel and
  // answers how the run goes on. Step 9999 is in effect meanwhile; a failure
  // while writing the message is answered as its code, for the fatal report.
  channels::Result<FailureOutcome> reportFailure(const StepFailure& failure, RunState& state);

 private:
  channels::Status writeMessage(const StepFailure& failure, const UpdaterConfig& config);

  channels::ChannelTable& channels_;
  bool reporting_ = false;
};

// The generic message line for a failure at a step that has no message of
// its own.
std::string genericFailureMessage(const StepFailure& failure);

// The line that tells a failure no message can tell: its text, its step and
// where it was (step, colon, code, each as four hexadecimal digits). Made
// without taking memory, since the failure may be that there is none.
struct FatalLine {
  char text[160];
  std::size_t length;
  std::string_view view() const { return {text, length}; }
};
FatalLine fatalLine(const StepFailure& failure);

// The fatal report's line: the failure's text, its step and its address.
std::string fatalReportLine(const StepFailure& failure);

// Writes the fatal report byte by byte on standard output, past the channels,
// closes every channel and answers the run's exit status, 255. It asks the
// operator nothing and waits for no key.
int endWithFatalReport(platform::DosSystemServices& system, channels::ChannelTable& channels,
                       const StepFailure& failure);

}  // namespace queldar::updater
