// The progress shown on the console while the directory is rebuilt: the
// verifying and creating lines, the glyph that turns as lines are copied,
// and the done text. Each function charges its statements to their steps.
#pragma once

#include <cstdint>

#include "channels/ChannelTable.h"
#include "updater/RunState.h"

namespace queldar::updater {

// The glyph at the end of the creating line. Phase 0 shows no glyph yet;
// each turn moves on through 1 to 4 and starts again at 1.
class ProgressSpinner {
 public:
  // The start of the copy: no glyph shown, no line counted.
  void reset() {
    phase_ = 0;
    linesSinceTurn_ = 0;
  }
  // Lines written to the temporary file, one or a pair; every 25 turn the
  // glyph. The caller's step is in effect again when it returns.
  channels::Status linesCopied(channels::ChannelTable& channels, RunState& state, int lines) {
    linesSinceTurn_ = static_cast<std::int16_t>(linesSinceTurn_ + lines);
    if (linesSinceTurn_ < kLinesPerTurn) return {};
    return turnAfterLines(channels, state);
  }
  // Steps back over the last three characters on the console and writes the
  // next glyph there, under the glyph's own step numbers.
  channels::Status advance(channels::ChannelTable& channels, RunState& state);
  int phase() const { return phase_; }
  int linesSinceTurn() const { return linesSinceTurn_; }

 private:
  static constexpr int kLinesPerTurn = 25;
  channels::Status turnAfterLines(channels::ChannelTable& channels, RunState& state);

  int phase_ = 0;
  std::int16_t linesSinceTurn_ = 0;
};

// The empty line, the verifying line and the creating line, which is left
// open for the glyph.
channels::Status showProgressStart(channels::ChannelTable& channels, RunState& state);

// Ends the creating line with " Done. " over its last three characters,
// then two lines of one blank.
channels::Status showProgressDone(channels::ChannelTable& channels, RunState& state);

}  // namespace queldar::updater
