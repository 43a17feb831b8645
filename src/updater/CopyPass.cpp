#include "updater/CopyPass.h"

#include <initializer_list>
#include <new>
#include <string>
#include <string_view>
#include <utility>

namespace queldar::updater {

using channels::ErrorCode;
using channels::failWith;
using channels::OpenMode;
using channels::Result;
using channels::Status;

namespace {

constexpr int kLinesPerTurn = 25;

// Writes the lines to the temporary file, then counts them toward the glyph.
// The write's step stays in effect except while advance runs under its own
// numbers.
[[gnu::always_inline]] inline Status copyLines(channels::ChannelTable& channels, RunState& state,
                                               ProgressSpinner& spinner,
                                               std::initializer_list<std::string_view> lines) {
  for (const std::string_view line : lines) {
    if (auto written = channels.writeLine(kTemporaryChannel, line); !written) return written;
  }
  state.lineCounter = static_cast<std::int16_t>(state.lineCounter + lines.size());
  if (state.lineCounter < kLinesPerTurn) return {};
  const Step caller = state.step;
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
  state.step = Step::DirectoryLine;
  return failWith(ErrorCode::BadFileMode);
}

// An LF that ends no line: Unix line ends, which the reader does not take as
// line ends, join the lines they end into this one.
bool holdsLineFeed(std::string_view line) { return line.contains('\n'); }

}  // namespace

Result<std::uint16_t> copyDirectory(channels::ChannelTable& channels, RunState& state,
                                    ProgressSpinner& spinner) {
  const UpdaterConfig& config = state.config;
  std::uint16_t referenceLength = 0;

  state.step = Step::DirectoryLine;
  if (auto opened =
          channels.openChannel(config.directoryPath, kInputChannel, OpenMode::SharedInput);
      !opened) {
    return failWith(opened.error());
  }
  state.lineCounter = 0;
  spinner.reset();

  // Lines are read where they lie in the channel's buffer. Only a line that
  // does not lie whole in it, and a two-blank line that must stay while the
  // next one is read, take room of their own; that room is used again for
  // every line.
  std::string currentRoom;
  std::string followingRoom;
  std::string_view current;
  const bool plainMode = config.leadText == "NONE";
  const std::string_view listName = config.listName;
  for (;;) {
    state.step = Step::DirectoryLine;
    auto atEnd = channels.atEnd(kInputChannel);
    if (!atEnd) return failWith(atEnd.error());
    if (*atEnd) break;
    auto read = channels.readLineInPlace(kInputChannel, currentRoom);
    if (!read) return failWith(read.error());
    current = *read;
    referenceLength = static_cast<std::uint16_t>(current.size());

    if (plainMode) {
      if (isOldEntryLine(current, listName)) {
        if (holdsLineFeed(current)) return wouldLoseLines(state);
        continue;
      }
      state.step = Step::PlainLineCopy;
      if (auto copied = copyLines(channels, state, spinner, {current}); !copied) {
        return failWith(copied.error());
      }
      continue;
    }

    if (isTwoBlankLine(current) && current.data() != currentRoom.data()) {
      // Reading the next line may fill the buffer this one lies in.
      try {
        currentRoom.assign(current);
      } catch (const std::bad_alloc&) {
        return failWith(ErrorCode::OutOfStringSpace);
      }
      current = currentRoom;
    }
    state.step = Step::TwoBlankLine;
    if (isTwoBlankLine(current)) {
      // No end test first: a two-blank last line fails here with 62.
      auto following = channels.readLineInPlace(kInputChannel, followingRoom);
      if (!following) {
        if (following.error() == ErrorCode::BadFileMode) return wouldLoseLines(state);
        return failWith(following.error());
      }
      if (isOldEntryLine(*following, listName)) {
        if (holdsLineFeed(current) || holdsLineFeed(*following)) return wouldLoseLines(state);
        continue;
      }
      state.step = Step::HeldLinesCopy;
      if (auto copied = copyLines(channels, state, spinner, {current, *following}); !copied) {
        return failWith(copied.error());
      }
      continue;
    }

    state.step = Step::HeldLinesCopy;
    if (isOldEntryLine(current, listName)) {
      if (holdsLineFeed(current)) return wouldLoseLines(state);
      continue;
    }
    state.step = Step::LeadModeLineCopy;
    if (auto copied = copyLines(channels, state, spinner, {current}); !copied) {
      return failWith(copied.error());
    }
  }

  // The last line read at the head of the loop sizes the new lines.
  if (holdsLineFeed(current)) return wouldLoseLines(state);
  state.step = Step::LeadModeLineCopy;
  if (auto closed = channels.closeChannel(kInputChannel); !closed) return failWith(closed.error());
  return referenceLength;
}

}  // namespace queldar::updater
