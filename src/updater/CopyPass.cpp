#include "updater/CopyPass.h"

#include <algorithm>
#include <initializer_list>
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

  [[gnu::always_inline]] LineFate headFate(std::string_view line) const {
    return plain ? plainModeFate(line, config) : leadModeFate(line, config);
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
// among the bytes in place, and its fate; an end of 0 when there is none.
struct WholeUnit {
  std::size_t end;         // where the bytes after the unit begin
  std::size_t headLength;  // of the line read at the head of the loop
  int lines;
  LineFate fate;  // Copy or LeaveOut: a held line shares the fate of the next
  Step copyStep;
};

// The lines in place, looked at in one pass.
class LinesInPlace {
 public:
  LinesInPlace(std::span<const std::uint8_t> bytes, std::size_t from)
      : bytes_(bytes), lines_(bytes, from) {}
  // The same bytes, looked at again from `from`.
  LinesInPlace(const LinesInPlace& other, std::size_t from) : LinesInPlace(other.bytes_, from) {}

  // The length of the line that begins at `from`, when the copy takes it
  // where it lies: it lies whole there, and is short enough to be written
  // in a run of lines. Else kNone.
  static constexpr std::size_t kNone = channels::WholeLines::kNone;
  [[gnu::always_inline]] std::size_t lengthAt(std::size_t from) {
    const std::size_t end = lines_.endOf(from);
    if (end == channels::WholeLines::kNone || end - from > channels::kLongestRunLine) return kNone;
    return end - from;
  }
  std::string_view line(std::size_t from, std::size_t length) const {
    return {reinterpret_cast<const char*>(bytes_.data() + from), length};
  }

 private:
  std::span<const std::uint8_t> bytes_;
  channels::WholeLines lines_;
};

// The unit that begins at `from`, when each of its lines lies there.
[[gnu::always_inline]] inline WholeUnit wholeUnitAt(LinesInPlace& lines, std::size_t from,
                                                    const CopyMode& mode) {
  const std::size_t headLength = lines.lengthAt(from);
  if (headLength == LinesInPlace::kNone) return {};
  const LineFate fate = mode.headFate(lines.line(from, headLength));
  const std::size_t next = from + headLength + channels::kLineEnd.size();
  if (fate != LineFate::Hold) return {next, headLength, 1, fate, mode.singleCopyStep};
  const std::size_t followingLength = lines.lengthAt(next);
  if (followingLength == LinesInPlace::kNone) return {};
  return {next + followingLength + channels::kLineEnd.size(), headLength, 2,
          plainModeFate(lines.line(next, followingLength), mode.config), Step::HeldLinesCopy};
}

// Kept units that lie one after another among the bytes in place, written
// in one piece once their run ends; the glyph turns they make due wait for
// that write.
struct KeptRun {
  std::size_t start = 0;
  std::size_t end = 0;
  int countAtStart = 0;  // the spinner's count before the run's lines
  int turnsDue = 0;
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
    for (int turn = 0; turn < run.turnsDue; ++turn) {
      if (auto turned = spinner.turn(channels, state); !turned) return turned;
    }
    return {};
  }
  spinner.setLinesSinceTurn(run.countAtStart);
  const std::size_t failedAt = run.start + written.error().at;
  LinesInPlace lines(bytes, run.start);
  for (std::size_t at = run.start;;) {
    const WholeUnit unit = wholeUnitAt(lines, at, mode);
    state.step = unit.copyStep;
    // Every unit of a run lies whole; were the scans ever to disagree, the
    // failure still ends the run instead of this loop going round for ever.
    if (failedAt < unit.end || unit.end <= at) return failWith(written.error().code);
    if (auto counted = spinner.linesCopied(channels, state, unit.lines); !counted) return counted;
    at = unit.end;
  }
}

// The kept units that follow one another from `at` on, counted as the
// spinner counts them, and the unit after them: one left out, or none
// when the next does not lie whole.
struct KeptUnits {
  std::size_t end;
  std::size_t lines;
  std::size_t headLength;  // of the last unit's head line, when one was taken
  int linesSinceTurn;
  int turnsDue;
  WholeUnit next;
};

// Out of line, so that its loop keeps its values in registers: it runs for
// nearly every line. A line kept alone is taken at once; any other unit as
// wholeUnitAt takes it, from a scan begun again there.
[[gnu::noinline]] KeptUnits takeKeptUnits(LinesInPlace& inPlace, std::size_t at, int linesSinceTurn,
                                          const CopyMode& mode) {
  LinesInPlace lines = inPlace;
  std::size_t count = 0;
  std::size_t headLength = 0;
  int turnsDue = 0;
  for (;;) {
    const std::size_t length = lines.lengthAt(at);
    if (length != LinesInPlace::kNone && mode.headFate(lines.line(at, length)) == LineFate::Copy) {
      ++count;
      headLength = length;
      at += length + channels::kLineEnd.size();
      if (ProgressSpinner::countLines(linesSinceTurn, 1)) ++turnsDue;
      continue;
    }
    lines = LinesInPlace(lines, at);
    const WholeUnit unit = wholeUnitAt(lines, at, mode);
    if (unit.end == 0 || unit.fate != LineFate::Copy) {
      inPlace = lines;
      return {at, count, headLength, linesSinceTurn, turnsDue, unit};
    }
    count += static_cast<std::size_t>(unit.lines);
    headLength = unit.headLength;
    at = unit.end;
    if (ProgressSpinner::countLines(linesSinceTurn, unit.lines)) ++turnsDue;
  }
}

// The units that lie whole in the channel's block go where they lie, the
// kept ones in runs, with no line gathered or copied out; the first that
// does not is left to the exact reading. Answers whether it took any.
Result<bool> copyUnitsInPlace(channels::ChannelTable& channels, RunState& state,
                              ProgressSpinner& spinner, const CopyMode& mode, LinesRead& read) {
  const std::span<const std::uint8_t> bytes = channels.bytesInPlace(kInputChannel);
  LinesInPlace lines(bytes, 0);
  // The spinner's count is kept here while units are taken, and handed back
  // before a run is written. A line that lies whole joins no lines.
  int count = spinner.linesSinceTurn();
  std::size_t at = 0;
  for (;;) {
    const KeptUnits kept = takeKeptUnits(lines, at, count, mode);
    const KeptRun run{at, kept.end, count, kept.turnsDue};
    if (kept.lines > 0) {
      read.count += kept.lines;
      read.headLength = static_cast<std::uint16_t>(kept.headLength);
      read.headJoined = false;
    }
    at = kept.end;
    count = kept.linesSinceTurn;
    spinner.setLinesSinceTurn(count);
    if (auto written = writeRun(channels, state, spinner, mode, bytes, run); !written)
      return std::unexpected(written.error());
    if (kept.next.end == 0) break;
    // Left out.
    read.count += static_cast<std::uint64_t>(kept.next.lines);
    read.headLength = static_cast<std::uint16_t>(kept.next.headLength);
    read.headJoined = false;
    at = kept.next.end;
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
Status settle(channels::ChannelTable& channels, RunState& state, ProgressSpinner& spinner,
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
  const CopyMode mode{config, plainMode, plainMode ? Step::PlainLineCopy : Step::LeadModeLineCopy};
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
      settled = settle(channels, state, spinner, plainModeFate(following, config),
                       Step::HeldLinesCopy, read.headNumber, {current, following});
    } else {
      settled =
          settle(channels, state, spinner, fate, mode.singleCopyStep, read.headNumber, {current});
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
