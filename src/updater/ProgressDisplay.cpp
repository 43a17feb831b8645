#include "updater/ProgressDisplay.h"

#include <array>
#include <string>
#include <string_view>

namespace queldar::updater {

using channels::Status;

Status ProgressSpinner::advance(channels::ChannelTable& channels, RunState& state) {
  struct Glyph {
    std::string_view text;
    Step forming;
  };
  static constexpr std::array<Glyph, 4> kGlyphs = {{{" / ", Step::GlyphTextPhase1},
                                                    {" - ", Step::GlyphTextPhase2},
                                                    {" \\ ", Step::GlyphTextPhase3},
                                                    {" | ", Step::GlyphTextPhase4}}};

  state.step = Step::SubOperation;
  if (phase_ >= 4) phase_ = 0;
  ++phase_;
  const Glyph& glyph = kGlyphs[phase_ - 1];

  state.step = glyph.forming;
  std::string text(kBackspaceText);
  text += glyph.text;

  state.step = Step::GlyphWrite;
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
