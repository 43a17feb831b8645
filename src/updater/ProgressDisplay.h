// The progress shown on the console while the directory is rebuilt: the
// verifying and creating lines, the turning glyph and the done text.
#pragma once

#include <string_view>

#include "channels/ChannelTable.h"
#include "updater/RunState.h"

namespace queldar::updater {

// Steps back over the last three characters of the creating line.
inline constexpr std::string_view kBackspaceText = "\b\b\b";

// The glyph at the end of the creating line. Phase 0 shows no glyph yet;
// each advance moves on through 1 to 4 and starts again at 1.
class ProgressSpinner {
 public:
  void reset() { phase_ = 0; }
  // Steps back over the last three characters on the console and writes the
  // next glyph there. Sets its own step numbers.
  channels::Status advance(channels::ChannelTable& channels, RunState& state);
  int phase() const { return phase_; }

 private:
  int phase_ = 0;
};

// The empty line, the verifying line and the creating line, which is left
// open for the glyph.
channels::Status showProgressStart(channels::ChannelTable& channels, const RunState& state);

// Ends the creating line with " Done. " over its last three characters,
// then two lines of one blank.
channels::Status showProgressDone(channels::ChannelTable& channels, const RunState& state);

}  // namespace queldar::updater
