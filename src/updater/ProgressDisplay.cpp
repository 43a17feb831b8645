#include "updater/ProgressDisplay.h"

#include <array>
#include <string>
#include <string_view>

namespace queldar::updater {

using channels::Status;

namespace {

// Opens each progress line: the small filled square of the DOS code page.
constexpr std::string_view kBulletGlyph = "\xFE";
// Steps back over the last three characters of the creating line.
constexpr std::string_view kBackspaceText = "\b\b\b";

}  // namespace

Status ProgressSpinner::turnAfterLines(channels::ChannelTable& channels, RunState& state) {
  const Step caller = state.step;
  if (auto turned = advance(channels, state); !turned) return turned;
  state.step = caller;
  // A pair written at 24 leaves nothing over for the next turn.
  linesSinceTurn_ = 0;
  return {};
}

Status ProgressSpinner::advance(channels::ChannelTable& channels, RunState& state) {
  struct Glyph {
    std::string_view text;
    Step forming;
  };
  static constexpr std::array<Glyph, 4> kGlyphs = {{{" / ", Step::GlyphTextPhase1},
                                                    {" - ", Step::GlyphTextPhase2},
                                                    {" \\ ", Step::GlyphTextPhase3},
                                                    {" | ", Step::GlyphTextPhase4}}};

  state.step = Step::GlyphPhase;
  if (phase_ >= 4) phase_ = 0;
  ++phase_;
  const Glyph& glyph = kGlyphs[phase_ - 1];

  state.step = glyph.forming;
  std::string text(kBackspaceText);
  text += glyph.text;

  state.step = Step::GlyphWrite;
  return channels.writeText(kConsoleChannel, text);
}

Status showProgressStart(channels::ChannelTable& channels, RunState& state) {
  state.step = Step::ProgressStart;
  const std::string& path = state.config.directoryPath;
  if (auto written = channels.writeLine(kConsoleChannel, ""); !written) return written;
  if (auto written = channels.writeText(
          kConsoleChannel, std::string(kBulletGlyph) + " Verifying " + path + " ...      ");
      !written) {
    return written;
  }
  if (auto written = channels.writeLine(kConsoleChannel, " Done. "); !written) return written;
  // Four blanks: the first glyph steps back over the last three of them.
  return channels.writeText(kConsoleChannel,
                            std::string(kBulletGlyph) + " Creating a New " + path + " ...    ");
}

Status showProgressDone(channels::ChannelTable& channels, RunState& state) {
  // Written once the directory file is replaced, as the end of that step.
  state.step = Step::Replacement;
  if (auto written = channels.writeLine(kConsoleChannel, std::string(kBackspaceText) + " Done. ");
      !written) {
    return written;
  }
  if (auto written = channels.writeLine(kConsoleChannel, " "); !written) return written;
  return channels.writeLine(kConsoleChannel, " ");
}

}  // namespace queldar::updater
