#include "updater/ProgressDisplay.h"

#include <array>
#include <string>
#include <string_view>

namespace queldar::updater {

using channels::Status;

Status ProgressSpinner::advance(channels::ChannelTable& channels, RunState& state) {
  static constexpr std::array<std::string_view, 4> kGlyphs = {" / ", " - ", " \\ ", " | "};

  state.step = kSubOperationStep;
  if (phase_ >= 4) phase_ = 0;
  ++phase_;
  const std::string_view glyph = kGlyphs[phase_ - 1];

  state.step = static_cast<StepNumber>(kGlyphTextStep + phase_ - 1);
  std::string text(kBackspaceText);
  text += glyph;

  state.step = kGlyphWriteStep;
  return channels.writeText(kConsoleChannel, text);
}

Status showProgressStart(channels::ChannelTable& channels, const RunState& state) {
  const std::string& path = state.config.directoryPath;
  if (auto written = channels.writeLine(kConsoleChannel, ""); !written) return written;
  if (auto written = channels.writeText(kConsoleChannel,
                                        state.bulletGlyph + " Verifying " + path + " ...      ");
      !written) {
    return written;
  }
  if (auto written = channels.writeLine(kConsoleChannel, " Done. "); !written) return written;
  // Four blanks: the first glyph steps back over the last three of them.
  return channels.writeText(kConsoleChannel,
                            state.bulletGlyph + " Creating a New " + path + " ...    ");
}

Status showProgressDone(channels::ChannelTable& channels, const RunState& state) {
  if (auto written = channels.writeLine(kConsoleChannel, state.backspaceText + " Done. ");
      !written) {
    return written;
  }
  if (auto written = channels.writeLine(kConsoleChannel, " "); !written) return written;
  return channels.writeLine(kConsoleChannel, " ");
}

}  // namespace queldar::updater
