#include "updater/CopyPass.h"

#include <algorithm>
#include <array>
#include <new>
#include <span>
#include <string>
#include <string_view>

namespace queldar::updater {

using channels::ErrorCode;
using channels::failWith;
using channels::OpenMode;
using channels::Result;
using channels::Status;

namespace {

// The lines one pass of the loop took, and what becomes of them.
struct Pass {
  std::array<std::string_view, 2> lines;
  int count;
  LineFate fate;
  Step copyStep;
  std::span<const std::string_view> taken() const {
    return std::span(lines).first(static_cast<std::size_t>(count));
  }
};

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
Status noJoinedLines(RunState& state, std::span<const std::string_view> lines) {
  if (std::ranges::any_of(lines, channels::holdsJoinedLines)) return damagedDirectory(state);
  return {};
}

Result<std::string_view> readDirectoryLine(channels::ChannelTable& channels, std::string& copy,
                                           RunState& state) {
  auto read = channels.readLineInPlace(kInputChannel, copy);
  if (!read && read.error() == ErrorCode::BadFileMode) return damagedDirectory(state);
  return read;
}

// Lead-line mode: the held line and the line after it, read at once with no
// end test, so that a two-blank last line fails here with 62. The held line
// is copied out first where it lies in the channel's buffer, which reading
// the next line may fill.
Result<Pass> takeHeldPair(channels::ChannelTable& channels, RunState& state, std::string_view held,
                          std::string& heldCopy, std::string& followingCopy) {
  state.step = Step::TwoBlankLine;
  if (held.data() != heldCopy.data()) {
    try {
      heldCopy.assign(held);
    } catch (const std::bad_alloc&) {
      return failWith(ErrorCode::OutOfStringSpace);
    }
    held = heldCopy;
  }
  auto following = readDirectoryLine(channels, followingCopy, state);
  if (!following) return failWith(following.error());
  return Pass{{held, *following}, 2, plainModeFate(*following, state.config), Step::HeldLinesCopy};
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
    auto read = readDirectoryLine(channels, currentCopy, state);
    if (!read) return failWith(read.error());
    current = *read;
    referenceLength = static_cast<std::uint16_t>(current.size());

    Pass pass{{current},
              1,
              plainMode ? plainModeFate(current, config) : leadModeFate(current, config),
              singleCopyStep};
    if (pass.fate == LineFate::Hold) {
      auto pair = takeHeldPair(channels, state, current, currentCopy, followingCopy);
      if (!pair) return failWith(pair.error());
      pass = *pair;
      current = pass.lines[0];
    }
    if (pass.fate == LineFate::LeaveOut) {
      if (auto kept = noJoinedLines(state, pass.taken()); !kept) return failWith(kept.error());
      continue;
    }
    state.step = pass.copyStep;
    for (const std::string_view line : pass.taken()) {
      if (auto written = channels.writeLine(kTemporaryChannel, line); !written) {
        return failWith(written.error());
      }
    }
    if (auto counted = spinner.linesCopied(channels, state, pass.count); !counted) {
      return failWith(counted.error());
    }
  }

  // The last line read at the head of the loop sizes the new lines.
  if (auto kept = noJoinedLines(state, {&current, 1}); !kept) return failWith(kept.error());
  state.step = Step::LeadModeLineCopy;
  if (auto closed = channels.closeChannel(kInputChannel); !closed) return failWith(closed.error());
  return referenceLength;
}

}  // namespace queldar::updater
