#include "updater/RunSequence.h"

#include <optional>
#include <string_view>
#include <utility>

#include "channels/ChannelTable.h"
#include "updater/Configuration.h"
#include "updater/CopyPass.h"
#include "updater/DryRun.h"
#include "updater/ExitNotice.h"
#include "updater/ExitStatus.h"
#include "updater/FailureReporting.h"
#include "updater/NewEntry.h"
#include "updater/NoticeCause.h"
#include "updater/ProgressDisplay.h"
#include "updater/RunState.h"
#include "updater/TemporaryFile.h"

namespace queldar::updater {

using channels::ErrorCode;
using channels::OpenMode;
using channels::Status;

namespace {

constexpr std::string_view kVersionText = "v1.35  ==  April 7, 1993";
constexpr std::string_view kTitleLine = "The Wendmark QVD Files List Entry Updater, by Corvane.";
constexpr std::string_view kContactLine =
    "Corvane's Tinderbox BBS  (555) 010-0163  Nodes 99:999/0 and 99:999/1";

class Run {
 public:
  Run(platform::DosServices dos, RunOptions options)
      : dryRun_(options.kind == RunKind::DryRun
                    ? std::optional<DryRun>(std::in_place, dos, state_.config)
                    : std::nullopt),
        system_(dryRun_ ? *dryRun_ : dos.system),
        channels_(dryRun_ ? platform::DosServices(*dryRun_) : dos),
        reporter_(channels_) {
    state_.backup = options.backup;
  }
  int execute(std::string_view commandTail);
  // Tells the operator, on standard error, why a run did not end normally.
  void noticeExit(int status) noexcept;

 private:
  // Hands a failed operation to failure reporting, charged to the step in
  // effect. Answers the exit status when the run ended there, nothing when
  // it goes on.
  std::optional<int> fail(ErrorCode code);
  std::optional<int> check(const Status& status) {
    if (status) return std::nullopt;
    return fail(status.error());
  }
  // Closes whatever is still open; a failure now can only be the fatal
  // report.
  int endRun(int status);
  int endWithFatal(const StepFailure& failure);
  Status writeBanner();
  // Runs one operation of the run; see memoryFailureAsCode.
  template <class Operation>
  static auto operation(Operation&& run) noexcept {
    return channels::memoryFailureAsCode(std::forward<Operation>(run));
  }

  RunState state_;
  // A dry run's services, on which the channels work; none for an update.
  std::optional<DryRun> dryRun_;
  // What the run needs of its host past the channels: the date, the fatal
  // report and the notice on standard error.
  platform::DosSystemServices& system_;
  channels::ChannelTable channels_;
  ProgressSpinner spinner_;
  FailureReporter reporter_;
  bool sizeUnknown_ = false;
  // The failure whose message or fatal report a notice of the run repeats:
  // the last one reported.
  StepFailure reported_{ErrorCode{0}, Step::Start};
  // A run that ended before it had a console has said why on standard
  // error already.
  bool endedBeforeConsole_ = false;
};

int Run::execute(std::string_view commandTail) {
  state_.step = Step::Start;
  if (auto done = check(channels::memoryFailureAsCode([&]() -> Status {
        state_.versionText = kVersionText;
        state_.config.configFileName = configFileNameFrom(commandTail);
        return {};
      }))) {
    return *done;
  }

  state_.step = Step::Banner;
  if (auto done = check(operation(
          [&] { return channels_.openChannel("CONS:", kConsoleChannel, OpenMode::Output); }))) {
    return *done;
  }
  if (auto done = check(operation([&] { return writeBanner(); }))) return *done;
  if (auto done = check(operation([&]() -> Status {
        state_.dateStamp = makeDateStamp(system_.localDate());
        state_.config.configFileName =
            withDefaultConfigFileName(std::move(state_.config.configFileName));
        return {};
      }))) {
    return *done;
  }

  if (auto done = check(operation([&] { return readConfiguration(channels_, state_); }))) {
    return *done;
  }
  if (auto done = check(operation([&] { return openTemporaryFile(channels_, state_); }))) {
    return *done;
  }
  // A dry run keeps its temporary file off the disk.
  if (!dryRun_) state_.files = FilesState::TemporaryOpened;
  // Its failure is reported and the run goes on at step 330.
  if (auto done = check(operation([&] { return measureFilesList(channels_, state_); }))) {
    return *done;
  }

  if (auto done = check(operation([&] { return showProgressStart(channels_, state_); }))) {
    return *done;
  }

  if (auto reference = operation([&] { return copyDirectory(channels_, state_, spinner_); })) {
    state_.referenceLength = *reference;
  } else if (auto done = fail(reference.error())) {
    return *done;
  }
  if (auto done = check(operation([&] { return writeNewEntry(channels_, state_); }))) {
    return *done;
  }
  if (auto done = check(operation([&] {
        return dryRun_ ? dryRun_->finish(channels_, state_) : replaceDirectory(channels_, state_);
      }))) {
    return *done;
  }

  state_.step = Step::ConsoleClose;
  if (auto done = check(operation([&] { return channels_.closeChannel(kConsoleChannel); }))) {
    return *done;
  }
  return endRun(sizeUnknown_ ? kSizeUnknownStatus : kNormalEndStatus);
}

std::optional<int> Run::fail(ErrorCode code) {
  if (reporter_.reporting()) return endWithFatal(StepFailure{code, Step::Reporting});
  // Without a console no message can be shown, and memory cannot be had to
  // show one.
  if (code == ErrorCode::OutOfMemory && !channels_.isOpen(kConsoleChannel)) {
    endedBeforeConsole_ = true;
    return endBeforeConsole(system_, StepFailure{code, state_.step});
  }
  // The refusal the host told with the failure, if it told one.
  const StepFailure failure{code, state_.step, channels_.refusal()};
  lookIntoFailure(failure, channels_, state_);
  const auto outcome =
      channels::memoryFailureAsCode([&] { return reporter_.reportFailure(failure, state_); });
  if (!outcome) return endWithFatal(StepFailure{outcome.error(), Step::Reporting});
  switch (*outcome) {
    case FailureOutcome::EndRun: reported_ = failure; return endRun(kFailureMessageStatus);
    case FailureOutcome::ContinueAtStep330:
      reported_ = failure;
      sizeUnknown_ = true;
      return std::nullopt;
    case FailureOutcome::ContinueAfterFailed: return std::nullopt;
  }
  return std::nullopt;
}

int Run::endRun(int status) {
  if (auto closed = channels_.closeAllChannels(); !closed) {
    // After a failure message the reporting step is still in effect.
    const Step step = reporter_.reporting() ? Step::Reporting : state_.step;
    return endWithFatal(StepFailure{closed.error(), step});
  }
  return status;
}

int Run::endWithFatal(const StepFailure& failure) {
  reported_ = failure;
  return endWithFatalReport(system_, channels_, failure);
}

void Run::noticeExit(int status) noexcept {
  if (status == kNormalEndStatus || endedBeforeConsole_) return;
  // Without the memory for the report's texts the console's report stands
  // alone.
  (void)channels::memoryFailureAsCode([&]() -> Status {
    std::string fatal;
    std::optional<FailureMessage> message;
    NoticeReport report;
    NoticeCause cause = cause::None{};
    if (status == kFatalReportStatus) {
      fatal = fatalReportLine(reported_);
      report.words = fatal;
    } else if ((message = failureMessage(reported_, state_.config))) {
      report = {message->words, message->value, message->closing};
      cause = noticeCause(reported_, state_);
    }
    system_.errorWrite(
        exitNotice(system_.standardErrorIsJournal(), status, report, cause, state_).bytes());
    return {};
  });
}

Status Run::writeBanner() {
  if (auto written = channels_.writeLine(kConsoleChannel, ""); !written) return written;
  if (auto written = channels_.writeText(kConsoleChannel, "QUELDAR "); !written) return written;
  if (auto written = channels_.writeLine(kConsoleChannel, state_.versionText); !written) {
    return written;
  }
  if (auto written = channels_.writeLine(kConsoleChannel, kTitleLine); !written) return written;
  return channels_.writeLine(kConsoleChannel, kContactLine);
}

}  // namespace

int runUpdater(platform::DosServices dos, std::string_view commandTail, RunOptions options) {
  Run run(dos, options);
  const int status = run.execute(commandTail);
  // However the run ended, the console has said all it will.
  dos.system.consoleFlush();
  run.noticeExit(status);
  return status;
}

}  // namespace queldar::updater
