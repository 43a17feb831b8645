// The progress shown on the console while the directory is rebuilt: the
// verifying and creating lines, the glyph that turns as lines are copied,
// and the done text. Each function charges its statements to their steps.
#pragma once

#include <cstddef>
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
    if (count(1, lines) == 0) return {};
    return turn(channels, state);
  }
  // Counts `units` units written, each of `linesEach` lines (a line, or a
  // held line and the line after it), and answers the turns of the glyph
  // they make due, for the caller to make once they are written.
  std::size_t count(std::size_t units, int linesEach = 1) {
    if (linesEach == 1) {
      // Lines one at a time leave nothing out of the count.
      const std::size_t lines = static_cast<std::size_t>(linesSinceTurn_) + units;
      linesSinceTurn_ = static_cast<int>(lines % kLinesPerTurn);
      return lines / kLinesPerTurn;
    }
    std::size_t turns = 0;
    for (std::size_t unit = 0; unit < units; ++unit) {
      linesSinceTurn_ += linesEach;
      if (linesSinceTurn_ < kLinesPerTurn) continue;
      // A pair written at 24 leaves nothing over for the next turn.
      linesSinceTurn_ = 0;
      ++turns;
    }
    return turns;
  }
  // A turn that counted lines made due, under the glyph's step numbers; the
  // caller's step is in effect again when it returns.
  channels::Status turn(channels::ChannelTable& channels, RunState& state);
  // Steps back over the last three characters on the console and writes the
  // next glyph there, under the glyph's own step numbers.
  channels::Status advance(channels::ChannelTable& channels, RunState& state);
  // The count, kept to be counted again from, should writing fail.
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
