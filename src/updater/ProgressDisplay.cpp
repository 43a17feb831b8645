#include "updater/ProgressDisplay.h"

#include <algorithm>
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

Status ProgressSpinner::turn(channels::ChannelTable& channels, RunState& state) {
  const Step caller = state.step;
  if (auto turned = advance(channels, state); !turned) return turned;
  state.step = caller;
  return {};
}

Status ProgressSpinner::advance(channels::ChannelTable& channels, RunState& state) {
  // Each text steps back over the glyph before it. They are made once, so
  // that nothing is formed, and nothing can fail, under the phases' own
  // text steps.
  static constexpr std::array<std::string_view, 4> kGlyphs = {"\b\b\b / ", "\b\b\b - ",
                                                              "\b\b\b \\ ", "\b\b\b | "};
  static_assert(std::ranges::all_of(
      kGlyphs, [](std::string_view text) { return text.starts_with(kBackspaceText); }));

  state.step = Step::SubOperationStart;
  if (phase_ >= 4) phase_ = 0;
  ++phase_;

  state.step = Step::GlyphWrite;
  return channels.writeText(kConsoleChannel, kGlyphs[phase_ - 1]);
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
