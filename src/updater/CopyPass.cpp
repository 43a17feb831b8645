#include "updater/CopyPass.h"

#include <algorithm>
#include <initializer_list>
#include <new>
#include <string>
#include <string_view>

namespace queldar::updater {

using channels::ErrorCode;
using channels::failWith;
using channels::OpenMode;
using channels::Result;
using channels::Status;

namespace {

// A directory file that the copy would damage stops it with the directory
// file's own message, whichever statement finds it: bytes behind a Ctrl-Z,
// which the reader refuses, or a line joined by Unix line ends that would
// be left out, taking the lines it joined along, or would size the new
// lines.
std::unexpected<ErrorCode> damagedDirectory(RunState& state) {
  state.step = Step::DirectoryLine;
  return failWith(ErrorCode::BadFileMode);
}

// For lines that are left out, and for the line that sizes the new lines.
Status noJoinedLines(RunState& state, std::initializer_list<std::string_view> lines) {
  if (std::ranges::any_of(lines, channels::holdsJoinedLines)) return damagedDirectory(state);
  return {};
}

// A read of the directory file that failed: the reader refuses the bytes
// behind a Ctrl-Z, which the copy would lose.
std::unexpected<ErrorCode> readFailure(RunState& state, ErrorCode code) {
  if (code == ErrorCode::BadFileMode) return damagedDirectory(state);
  return failWith(code);
}

// Lead-line mode: the line after a held one, read at once with no end test,
// so that a two-blank last line fails here with 62. The held line is copied
// out first where it lies in the channel's buffer, which reading the next
// line may fill.
Result<std::string_view> readFollowingLine(channels::ChannelTable& channels, RunState& state,
                                           std::string_view& held, std::string& heldCopy,
                                           std::string& followingCopy) {
  state.step = Step::TwoBlankLine;
  if (held.data() != heldCopy.data()) {
    try {
      heldCopy.assign(held);
    } catch (const std::bad_alloc&) {
      return failWith(ErrorCode::OutOfStringSpace);
    }
    held = heldCopy;
  }
  auto following = channels.readLineInPlace(kInputChannel, followingCopy);
  if (!following) return readFailure(state, following.error());
  return following;
}

// The one place where lines read are copied or left out: a line, or a held
// line and the line after it, which share one fate. Inline: it runs for
// every line, and for the line counts it is given.
[[gnu::always_inline]] inline Status settle(channels::ChannelTable& channels, RunState& state,
                                            ProgressSpinner& spinner, LineFate fate, Step copyStep,
                                            std::initializer_list<std::string_view> lines) {
  if (fate == LineFate::LeaveOut) return noJoinedLines(state, lines);
  state.step = copyStep;
  for (const std::string_view line : lines) {
    if (auto written = channels.writeLine(kTemporaryChannel, line); !written) return written;
  }
  return spinner.linesCopied(channels, state, static_cast<int>(lines.size()));
}

}  // namespace

Result<std::uint16_t> copyDirectory(channels::ChannelTable& channels, RunState& state,
                                    ProgressSpinner& spinner) {
  const UpdaterConfig& config = state.config;
  state.step = Step::DirectoryLine;
  if (auto opened =
          channels.openChannel(config.directoryPath, kInputChannel, OpenMode::SharedInput);
      !opened) {
    return failWith(opened.error());
  }
  spinner.reset();

  const bool plainMode = config.leadText == "NONE";
  const Step singleCopyStep = plainMode ? Step::PlainLineCopy : Step::LeadModeLineCopy;
  // Lines are read where they lie in the channel's buffer; only those that
  // cannot stay there are copied out, into memory kept from line to line.
  std::string currentCopy;
  std::string followingCopy;
  std::string_view current;
  std::uint16_t referenceLength = 0;
  for (;;) {
    state.step = Step::DirectoryLine;
    auto atEnd = channels.atEnd(kInputChannel);
    if (!atEnd) return failWith(atEnd.error());
    if (*atEnd) break;
    auto read = channels.readLineInPlace(kInputChannel, currentCopy);
    if (!read) return readFailure(state, read.error());
    current = *read;
    referenceLength = static_cast<std::uint16_t>(current.size());

    const LineFate fate =
        plainMode ? plainModeFate(current, config) : leadModeFate(current, config);
    Status settled;
    if (fate == LineFate::Hold) {
      auto following = readFollowingLine(channels, state, current, currentCopy, followingCopy);
      if (!following) return failWith(following.error());
      settled = settle(channels, state, spinner, plainModeFate(*following, config),
                       Step::HeldLinesCopy, {current, *following});
    } else {
      settled = settle(channels, state, spinner, fate, singleCopyStep, {current});
    }
    if (!settled) return failWith(settled.error());
  }

  // The last line read at the head of the loop sizes the new lines.
  if (auto kept = noJoinedLines(state, {current}); !kept) return failWith(kept.error());
  state.step = Step::LeadModeLineCopy;
  if (auto closed = channels.closeChannel(kInputChannel); !closed) return failWith(closed.error());
  return referenceLength;
}

}  // namespace queldar::updater
