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
    if (!countLines(linesSinceTurn_, lines)) return {};
    return turn(channels, state);
  }
  // The counting itself, on a count kept elsewhere for a while (see
  // setLinesSinceTurn): whether a turn is due.
  static bool countLines(int& linesSinceTurn, int lines) {
    linesSinceTurn += lines;
    if (linesSinceTurn < kLinesPerTurn) return false;
    // A pair written at 24 leaves nothing over for the next turn.
    linesSinceTurn = 0;
    return true;
  }
  // A turn that counted lines made due, under the glyph's step numbers; the
  // caller's step is in effect again when it returns.
  channels::Status turn(channels::ChannelTable& channels, RunState& state);
  // Steps back over the last three characters on the console and writes the
  // next glyph there, under the glyph's own step numbers.
  channels::Status advance(channels::ChannelTable& channels, RunState& state);
  int phase() const { return phase_; }
  int linesSinceTurn() const { return linesSinceTurn_; }
  void setLinesSinceTurn(int lines) { linesSinceTurn_ = lines; }

 private:
  static constexpr int kLinesPerTurn = 25;

  int phase_ = 0;
  int linesSinceTurn_ = 0;  // below kLinesPerTurn between calls
};

// The empty line, the verifying line and the creating line, which is left
// open for the glyph.
channels::Status showProgressStart(channels::ChannelTable& channels, RunState& state);

// Ends the creating line with " Done. " over its last three characters,
// then two lines of one blank.
channels::Status showProgressDone(channels::ChannelTable& channels, RunState& state);

}  // namespace queldar::updater
