// The line on standard error that tells the operator why a run did not end
// normally, in the form Unix tools use, so that cron mails it and the
// journal files it by priority. The console report stays as it is.
#pragma once

#include <string>
#include <string_view>

#include "updater/RunState.h"

namespace queldar::updater {

// "queldar: NAME: <report>; <what became of the directory file> (exit N)",
// where the report is the console's message line or fatal report without
// the blanks and the full stop around it.
std::string exitNotice(int status, std::string_view report, const RunState& state);

// The journal's priority prefix for the notice of a run with this status:
// error, or warning for a directory that was updated all the same.
std::string_view journalPriority(int status);

}  // namespace queldar::updater
