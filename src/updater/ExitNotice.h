// The line on standard error that tells the operator why a run did not end
// normally, in the form Unix tools use, so that cron mails it and the
// journal files it by priority. The console report stays as it is.
//
// The notice is always one line of printable ASCII (a NoticeLine), whatever
// the names and configuration lines in it hold, so that no value can steer a
// terminal or pass for another line of the journal.
#pragma once

#include <string_view>

#include "platform/DosServices.h"
#include "updater/NoticeCause.h"
#include "updater/NoticeLine.h"
#include "updater/RunState.h"

namespace queldar::updater {

// What a notice repeats of the console: the failure message's words and the
// value it shows, or the fatal report's line.
struct NoticeReport {
  std::string_view words;
  std::string_view value;
  std::string_view closing;
};

// "queldar: NAME: REPORT[: CAUSE]; OUTCOME (exit N)", with the journal's
// priority first where standard error is the journal. The report is the
// console's line without the blanks and the full stop around it; the
// outcome says what became of the files, from the state they are in.
NoticeLine exitNotice(bool journal, int status, const NoticeReport& report,
                      const NoticeCause& cause, const RunState& state);

// The notice of a run that ends before it has a configuration file's name
// or a console: "queldar: REPORT; nothing was changed (exit N)".
NoticeLine noticeBeforeRun(bool journal, int status, std::string_view report);

// Ends a run that has no console yet: the line of the fatal report on
// standard error, and the exit status 255.
int endBeforeConsole(platform::DosSystemServices& system, const StepFailure& failure);

// The journal's priority prefix for the notice of a run with this status:
// error, or warning for a directory that was updated all the same.
std::string_view journalPriority(int status);

}  // namespace queldar::updater
