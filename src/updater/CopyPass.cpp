#include "updater/CopyPass.h"

#include <algorithm>
#include <initializer_list>
#include <optional>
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

// A directory file that the copy would damage stops it with the directory
// file's own message, whichever statement finds it: bytes behind a Ctrl-Z,
// which the reader refuses, or a line joined by Unix line ends that would
// be left out, taking the lines it joined along, or would size the new
// lines.
std::unexpected<ErrorCode> damagedDirectory(RunState& state) {
  state.step = Step::DirectoryLine;
  return failWith(ErrorCode::BadFileMode);
}

// The directory line of this number, from 1, holds an LF without a CR.
std::unexpected<ErrorCode> joinedLine(RunState& state, std::uint64_t number) {
  state.facts.lostLines = FailureFacts::LostLines::JoinedLine;
  state.facts.joinedLine = number;
  return damagedDirectory(state);
}

// For lines that are left out; `first` is the number of the first.
Status noJoinedLines(RunState& state, std::uint64_t first,
                     std::initializer_list<std::string_view> lines) {
  const auto joined = std::ranges::find_if(lines, channels::holdsJoinedLines);
  if (joined == lines.end()) return {};
  return joinedLine(state, first + static_cast<std::uint64_t>(joined - lines.begin()));
}

// A read or end test of the directory file that failed: the reader refuses
// the bytes behind a Ctrl-Z, which the copy would lose.
std::unexpected<ErrorCode> readFailure(channels::ChannelTable& channels, RunState& state,
                                       ErrorCode code) {
  if (code != ErrorCode::BadFileMode) return failWith(code);
  state.facts.lostLines = FailureFacts::LostLines::BytesAfterCtrlZ;
  state.facts.ctrlZOffset = channels.refusedEndMark(kInputChannel);
  return damagedDirectory(state);
}

// How the lines of this run's directory file are copied.
struct CopyMode {
  const UpdaterConfig& config;
  bool plain;  // lead text "NONE"
  Step singleCopyStep;
  // The first bytes of the lines whose fate is more than Copy: the list's
  // name's, and in lead-line mode the blank of a held line. A NUL, when
  // there is no name: it begins no whole line.
  channels::LookAtFirst lookAt;

  CopyMode(const UpdaterConfig& config, bool plain)
      : config(config),
        plain(plain),
        singleCopyStep(plain ? Step::PlainLineCopy : Step::LeadModeLineCopy),
        lookAt{firstOf(config.listName), plain ? firstOf(config.listName) : std::uint8_t{' '}} {
    static_assert(kHeldLineStart.front() == ' ');
  }

  [[gnu::always_inline]] LineFate headFate(std::string_view line) const {
    return plain ? plainModeFate(line, config) : leadModeFate(line, config);
  }

 private:
  static std::uint8_t firstOf(std::string_view name) {
    return name.empty() ? channels::kNul : static_cast<std::uint8_t>(name.front());
  }
};

// The lines read so far, and the last one read at the head of the loop,
// which sizes the new lines.
struct LinesRead {
  std::uint64_t count = 0;
  std::uint16_t headLength = 0;
  // It holds an LF, so it would size them wrongly; then its number, from 1.
  bool headJoined = false;
  std::uint64_t headNumber = 0;
};

// A line, or a held line and the line after it, whose lines all lie whole
// among the bytes in place, and its fate.
struct WholeUnit {
  std::size_t end;         // where the bytes after the unit begin
  std::size_t headLength;  // of the line read at the head of the loop
  int lines;
  LineFate fate;  // Copy or LeaveOut: a held line shares the fate of the next
  Step copyStep;
};

std::string_view lineAt(std::span<const std::uint8_t> bytes, std::size_t from, std::size_t length) {
  return {reinterpret_cast<const char*>(bytes.data() + from), length};
}

// The unit that begins at `from`, when each of its lines lies there.
std::optional<WholeUnit> wholeUnitAt(std::span<const std::uint8_t> bytes, std::size_t from,
                                     const CopyMode& mode) {
  const std::size_t headLength = channels::runLineLength(bytes, from);
  if (headLength == channels::kNoWholeLine) return std::nullopt;
  const LineFate fate = mode.headFate(lineAt(bytes, from, headLength));
  const std::size_t next = from + headLength + channels::kLineEnd.size();
  if (fate != LineFate::Hold) return WholeUnit{next, headLength, 1, fate, mode.singleCopyStep};
  const std::size_t followingLength = channels::runLineLength(bytes, next);
  if (followingLength == channels::kNoWholeLine) return std::nullopt;
  return WholeUnit{next + followingLength + channels::kLineEnd.size(), headLength, 2,
                   plainModeFate(lineAt(bytes, next, followingLength), mode.config),
                   Step::HeldLinesCopy};
}

// Kept units that lie one after another among the bytes in place, written
// in one piece once their run ends; the glyph turns they make due wait for
// that write.
struct KeptRun {
  std::size_t start = 0;
  std::size_t end = 0;
  int countAtStart = 0;  // the spinner's count before the run's lines
  std::size_t turnsDue = 0;
};

// Writes the run, then turns the glyph as often as its units made due. A
// write call of the run that fails is that of one unit: the units before it
// are written and counted, with the turns they make, as if each had been
// written alone, and the failure is charged to its step.
Status writeRun(channels::ChannelTable& channels, RunState& state, ProgressSpinner& spinner,
                const CopyMode& mode, std::span<const std::uint8_t> bytes, KeptRun run) {
  if (run.start == run.end) return {};
  state.step = mode.singleCopyStep;
  auto written =
      channels.writeRun(kTemporaryChannel, bytes.subspan(run.start, run.end - run.start));
  if (written) {
    for (std::size_t turn = 0; turn < run.turnsDue; ++turn) {
      if (auto turned = spinner.turn(channels, state); !turned) return turned;
    }
    return {};
  }
  spinner.setLinesSinceTurn(run.countAtStart);
  const std::size_t failedAt = run.start + written.error().at;
  for (std::size_t at = run.start;;) {
    const std::optional<WholeUnit> unit = wholeUnitAt(bytes, at, mode);
    // Every unit of a run lies whole; were the scans ever to disagree, the
    // failure still ends the run instead of this loop going round for ever.
    if (!unit) return failWith(written.error().code);
    state.step = unit->copyStep;
    if (failedAt < unit->end) return failWith(written.error().code);
    if (auto counted = spinner.linesCopied(channels, state, unit->lines); !counted) return counted;
    at = unit->end;
  }
}

// The kept units that follow one another from `at` on, counted on the
// spinner, and the unit after them: one left out, or none when the next
// does not lie whole.
struct KeptUnits {
  std::size_t end;
  std::size_t lines;
  std::size_t headLength;  // of the last unit's head line, when one was taken
  std::size_t turnsDue;
  std::optional<WholeUnit> next;
};

// The scan passes the lines kept alone, a chunk of bytes at a time; a line
// whose first byte may make it more is taken as wholeUnitAt takes it.
KeptUnits takeKeptUnits(std::span<const std::uint8_t> bytes, std::size_t at,
                        ProgressSpinner& spinner, const CopyMode& mode) {
  KeptUnits kept{at, 0, 0, 0, {}};
  for (;;) {
    const channels::PassedLines passed = channels::passRunLines(bytes, kept.end, mode.lookAt);
    if (passed.lines > 0) {
      kept.lines += passed.lines;
      kept.headLength = passed.lastLength;
      kept.turnsDue += spinner.count(passed.lines);
    }
    kept.end = passed.at;
    if (!passed.lookAt) return kept;
    const std::optional<WholeUnit> unit = wholeUnitAt(bytes, kept.end, mode);
    if (!unit || unit->fate != LineFate::Copy) {
      kept.next = unit;
      return kept;
    }
    kept.lines += static_cast<std::size_t>(unit->lines);
    kept.headLength = unit->headLength;
    kept.turnsDue += spinner.count(1, unit->lines);
    kept.end = unit->end;
  }
}

// The units that lie whole in the channel's block go where they lie, the
// kept ones in runs, with no line gathered or copied out; the first that
// does not is left to the exact reading. Answers whether it took any.
Result<bool> copyUnitsInPlace(channels::ChannelTable& channels, RunState& state,
                              ProgressSpinner& spinner, const CopyMode& mode, LinesRead& read) {
  const std::span<const std::uint8_t> bytes = channels.bytesInPlace(kInputChannel);
  // A line that lies whole joins no lines.
  std::size_t at = 0;
  for (;;) {
    const int countAtStart = spinner.linesSinceTurn();
    const KeptUnits kept = takeKeptUnits(bytes, at, spinner, mode);
    if (kept.lines > 0) {
      read.count += kept.lines;
      read.headLength = static_cast<std::uint16_t>(kept.headLength);
      read.headJoined = false;
    }
    const KeptRun run{at, kept.end, countAtStart, kept.turnsDue};
    at = kept.end;
    if (auto written = writeRun(channels, state, spinner, mode, bytes, run); !written)
      return std::unexpected(written.error());
    if (!kept.next) break;
    // Left out.
    read.count += static_cast<std::uint64_t>(kept.next->lines);
    read.headLength = static_cast<std::uint16_t>(kept.next->headLength);
    read.headJoined = false;
    at = kept.next->end;
  }
  channels.takeInPlace(kInputChannel, at);
  return at > 0;
}

// Lead-line mode: the line after a held one, read at once with no end test,
// so that a two-blank last line fails here with 62.
Status readFollowingLine(channels::ChannelTable& channels, RunState& state,
                         std::string& following) {
  state.step = Step::TwoBlankLine;
  if (auto read = channels.readLine(kInputChannel, following); !read)
    return readFailure(channels, state, read.error());
  return {};
}

// Where lines read one by one are copied or left out: a line, or a held
// line and the line after it, which share one fate; `first` is the number
// of the first.
Status copyOrLeaveOut(channels::ChannelTable& channels, RunState& state, ProgressSpinner& spinner,
                      LineFate fate, Step copyStep, std::uint64_t first,
                      std::initializer_list<std::string_view> lines) {
  if (fate == LineFate::LeaveOut) return noJoinedLines(state, first, lines);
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
  const CopyMode mode(config, plainMode);
  // Lines that cannot be taken in place are read into memory kept from line
  // to line.
  std::string current;
  std::string following;
  LinesRead read;
  for (;;) {
    state.step = Step::DirectoryLine;
    auto atEnd = channels.atEnd(kInputChannel);
    if (!atEnd) return readFailure(channels, state, atEnd.error());
    if (*atEnd) break;
    auto inPlace = copyUnitsInPlace(channels, state, spinner, mode, read);
    if (!inPlace) return failWith(inPlace.error());
    if (*inPlace) continue;

    // A unit that does not lie whole in the block.
    if (auto line = channels.readLine(kInputChannel, current); !line)
      return readFailure(channels, state, line.error());
    read.headNumber = ++read.count;
    read.headLength = static_cast<std::uint16_t>(current.size());
    read.headJoined = channels::holdsJoinedLines(current);

    const LineFate fate = mode.headFate(current);
    Status settled;
    if (fate == LineFate::Hold) {
      if (auto line = readFollowingLine(channels, state, following); !line)
        return failWith(line.error());
      ++read.count;
      settled = copyOrLeaveOut(channels, state, spinner, plainModeFate(following, config),
                               Step::HeldLinesCopy, read.headNumber, {current, following});
    } else {
      settled = copyOrLeaveOut(channels, state, spinner, fate, mode.singleCopyStep, read.headNumber,
                               {current});
    }
    if (!settled) return failWith(settled.error());
  }

  // The last line read at the head of the loop sizes the new lines.
  if (read.headJoined) return joinedLine(state, read.headNumber);
  state.step = Step::LeadModeLineCopy;
  if (auto closed = channels.closeChannel(kInputChannel); !closed) return failWith(closed.error());
  return read.headLength;
}

}  // namespace queldar::updater
