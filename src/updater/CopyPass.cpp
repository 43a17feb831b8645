#include "updater/CopyPass.h"

#include <string>
#include <utility>

namespace queldar::updater {

using channels::ErrorCode;
using channels::failWith;
using channels::OpenMode;
using channels::Result;
using channels::Status;

namespace {

constexpr int kLinesPerTurn = 25;

// Counts written lines toward the glyph. The write's step stays in effect
// except while advance runs under its own numbers.
Status countWritten(channels::ChannelTable& channels, RunState& state, ProgressSpinner& spinner,
                    int lines) {
  state.lineCounter = static_cast<std::int16_t>(state.lineCounter + lines);
  if (state.lineCounter < kLinesPerTurn) return {};
  const StepNumber caller = state.step;
  if (auto turned = spinner.advance(channels, state); !turned) return turned;
  state.step = caller;
  // A pair written at 24 leaves nothing over for the next turn.
  state.lineCounter = 0;
  return {};
}

// The directory file is no DOS text file that can be copied without loss:
// the reader met bytes behind a Ctrl-Z, or a line joined by Unix line ends
// would be left out or would size the new lines. The run stops with the
// directory file's own message, whichever statement found it.
std::unexpected<ErrorCode> wouldLoseLines(RunState& state) {
  state.step = 335;
  return failWith(ErrorCode::BadFileMode);
}

// An LF that ends no line: Unix line ends, which the reader does not take as
// line ends, join the lines they end into this one.
bool holdsLineFeed(std::string_view line) { return line.contains('\n'); }

}  // namespace

bool isOldEntryLine(std::string_view line, std::string_view listName) {
  return !listName.empty() && line.starts_with(listName);
}

bool isTwoBlankLine(std::string_view line) { return line.starts_with("  "); }

Result<std::uint16_t> copyDirectory(channels::ChannelTable& channels, RunState& state,
                                    ProgressSpinner& spinner) {
  const UpdaterConfig& config = state.config;
  std::uint16_t referenceLength = 0;

  state.step = 335;
  if (auto opened =
          channels.openChannel(config.directoryPath, kInputChannel, OpenMode::SharedInput);
      !opened) {
    return failWith(opened.error());
  }
  state.lineCounter = 0;
  spinner.reset();

  // Only the line being copied and, after a two-blank line, the one after
  // it are held; their room is used again for every line.
  std::string current;
  std::string following;
  const bool plainMode = config.leadText == "NONE";
  const std::string_view listName = config.listName;
  for (;;) {
    state.step = 335;
    auto atEnd = channels.atEnd(kInputChannel);
    if (!atEnd) return failWith(atEnd.error());
    if (*atEnd) break;
    if (auto read = channels.readLine(kInputChannel, current); !read) {
      return failWith(read.error());
    }
    referenceLength = static_cast<std::uint16_t>(current.size());

    if (plainMode) {
      if (isOldEntryLine(current, listName)) {
        if (holdsLineFeed(current)) return wouldLoseLines(state);
        continue;
      }
      state.step = 340;
      if (auto written = channels.writeLine(kTemporaryChannel, current); !written) {
        return failWith(written.error());
      }
      if (auto counted = countWritten(channels, state, spinner, 1); !counted) {
        return failWith(counted.error());
      }
      continue;
    }

    state.step = 350;
    if (isTwoBlankLine(current)) {
      // No end test first: a two-blank last line fails here with 62.
      if (auto read = channels.readLine(kInputChannel, following); !read) {
        if (read.error() == ErrorCode::BadFileMode) return wouldLoseLines(state);
        return failWith(read.error());
      }
      if (isOldEntryLine(following, listName)) {
        if (holdsLineFeed(current) || holdsLineFeed(following)) return wouldLoseLines(state);
        continue;
      }
      state.step = 360;
      if (auto written = channels.writeLine(kTemporaryChannel, current); !written) {
        return failWith(written.error());
      }
      if (auto written = channels.writeLine(kTemporaryChannel, following); !written) {
        return failWith(written.error());
      }
      if (auto counted = countWritten(channels, state, spinner, 2); !counted) {
        return failWith(counted.error());
      }
      continue;
    }

    state.step = 360;
    if (isOldEntryLine(current, listName)) {
      if (holdsLineFeed(current)) return wouldLoseLines(state);
      continue;
    }
    state.step = 365;
    if (auto written = channels.writeLine(kTemporaryChannel, current); !written) {
      return failWith(written.error());
    }
    if (auto counted = countWritten(channels, state, spinner, 1); !counted) {
      return failWith(counted.error());
    }
  }

  // The last line read at the head of the loop sizes the new lines.
  if (holdsLineFeed(current)) return wouldLoseLines(state);
  state.step = 365;
  if (auto closed = channels.closeChannel(kInputChannel); !closed) return failWith(closed.error());
  return referenceLength;
}

}  // namespace queldar::updater
