// How a run ends, as its exit status. A scheduler that runs the program must
// be able to tell a run that did not update the directory from one that did.
#pragma once

namespace queldar::updater {

inline constexpr int kNormalEndStatus = 0;
// A failure message ended the run; the directory file was not replaced.
inline constexpr int kFailureMessageStatus = 1;
// The directory was replaced, but the files list could not be measured and
// the new entry shows size 0.
inline constexpr int kSizeUnknownStatus = 2;
inline constexpr int kFatalReportStatus = 255;

}  // namespace queldar::updater
