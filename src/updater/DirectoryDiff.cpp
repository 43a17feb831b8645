#include "updater/DirectoryDiff.h"

#include <algorithm>
#include <new>
#include <vector>

#include "updater/NoticeLine.h"
#include "updater/RunState.h"

namespace queldar::updater {

using channels::ErrorCode;
using channels::OpenMode;
using channels::Status;

namespace {

// Both readings of the directory file go through this channel of the
// diff's own table, and its bytes as they lie through the next.
constexpr channels::Channel kDirectoryChannel = kInputChannel;
constexpr channels::Channel kHeldChannel = kInputChannel + 1;
// Written out in pieces of about this size.
constexpr std::size_t kOutputPiece = 64 * 1024;

enum class Match { Kept, LeftOut, Undecided };

// Whether the bytes written go on with the line and its line end; with
// fewer bytes than that, whether they still may.
Match match(std::string_view written, std::string_view line, bool allWritten) {
  const std::string_view end = channels::kLineEnd;
  if (written.size() >= line.size() + end.size()) {
    return written.starts_with(line) && written.substr(line.size()).starts_with(end)
               ? Match::Kept
               : Match::LeftOut;
  }
  if (allWritten) return Match::LeftOut;
  const std::size_t inLine = std::min(written.size(), line.size());
  if (written.substr(0, inLine) != line.substr(0, inLine)) return Match::LeftOut;
  if (!end.starts_with(written.substr(inLine))) return Match::LeftOut;
  return Match::Undecided;
}

// Lines as patch counts them: up to and with each LF, and what follows the
// last LF as one more.
std::uint64_t patchLineCount(std::string_view bytes) {
  const auto ends = static_cast<std::uint64_t>(std::ranges::count(bytes, '\n'));
  return ends + (bytes.empty() || bytes.ends_with('\n') ? 0 : 1);
}

// Each line as patch counts them, with its LF, in turn.
template <class Each>
void forEachPatchLine(std::string_view bytes, Each each) {
  for (std::uint64_t index = 0; !bytes.empty(); ++index) {
    const std::size_t end = bytes.find('\n');
    const std::size_t length = end == std::string_view::npos ? bytes.size() : end + 1;
    each(index, bytes.substr(0, length));
    bytes.remove_prefix(length);
  }
}

// One line of the diff: its mark and the line's bytes; a last line with no
// LF is followed by patch's note that says so. Only the note's own line ends
// as the host's text does (`lineEnd`): the LF before it is the one that
// patch takes off the line.
void appendLine(std::string& out, char mark, std::string_view line, std::string_view lineEnd) {
  out += mark;
  out += line;
  if (line.ends_with('\n')) return;
  out += "\n\\ No newline at end of file";
  out += lineEnd;
}

void appendStretch(std::string& out, const DirectoryDiff::Stretch& stretch, std::uint64_t first,
                   std::uint64_t from, std::uint64_t to, std::string_view lineEnd) {
  if (stretch.held == stretch.written) {
    forEachPatchLine(stretch.held, [&](std::uint64_t index, std::string_view line) {
      if (first + index >= from && first + index < to) appendLine(out, ' ', line, lineEnd);
    });
    return;
  }
  forEachPatchLine(stretch.held, [&](std::uint64_t, std::string_view line) {
    appendLine(out, '-', line, lineEnd);
  });
  forEachPatchLine(stretch.written, [&](std::uint64_t, std::string_view line) {
    appendLine(out, '+', line, lineEnd);
  });
}

// A hunk's range as unified diffs give it: the first line's number and the
// count, the count left out when it is 1; an empty range names the line
// before it.
void appendRange(std::string& out, std::uint64_t first, std::uint64_t count) {
  out += std::to_string(count == 0 ? first : first + 1);
  if (count != 1) out += "," + std::to_string(count);
}

// A header line: the name is shown as the notice shows names, so that the
// header stays one line.
void appendHeader(std::string& out, std::string_view mark, std::string_view name,
                  std::string_view after, std::string_view lineEnd) {
  NoticeLine line;
  line.append(mark);
  line.appendValue(name);
  line.append(after);
  line.end();
  out += line.text().substr(0, line.text().size() - 1);
  out += lineEnd;
}

void writeOut(platform::DosSystemServices& out, std::string& pending) {
  out.consoleWrite({reinterpret_cast<const std::uint8_t*>(pending.data()), pending.size()});
  pending.clear();
}

}  // namespace

std::optional<DiffHunks::Change> DiffHunks::change(std::size_t index) const {
  if (index < leftOut_.size())
    return Change{leftOut_[index].first, leftOut_[index].first + leftOut_[index].count,
                  leftOut_[index].added};
  if (index == leftOut_.size() && added_ > 0) return Change{oldLines_, oldLines_, added_};
  return std::nullopt;
}

std::optional<DiffHunk> DiffHunks::next() {
  auto first = change(next_);
  if (!first) return std::nullopt;
  std::uint64_t end = first->end, lost = end - first->first, gained = first->added;
  for (auto more = change(++next_); more && more->first - end <= 2 * kDiffContext;
       more = change(++next_)) {
    end = more->end;
    lost += more->end - more->first;
    gained += more->added;
  }
  // The additions at the end are the last change.
  const bool addsAtEnd = next_ > leftOut_.size();
  const std::uint64_t oldFirst = first->first >= kDiffContext ? first->first - kDiffContext : 0;
  const std::uint64_t oldCount = std::min(oldLines_, end + kDiffContext) - oldFirst;
  const DiffHunk hunk{oldFirst, oldCount, oldFirst + gainedBefore_ - leftOutBefore_,
                      oldCount - lost + gained, addsAtEnd};
  leftOutBefore_ += lost;
  gainedBefore_ += gained;
  return hunk;
}

DirectoryDiff::DirectoryDiff(platform::DosServices dos, const std::string& directoryPath)
    : channels_(dos), directoryPath_(directoryPath) {}

void DirectoryDiff::take(std::span<const std::uint8_t> bytes) {
  if (!failure_) return;
  failure_ = channels::memoryFailureAsCode([&]() -> Status {
    // What is matched goes before more comes, so that the room held stays
    // that of a line or two.
    if (matched_ > 0 && matched_ >= written_.size() / 2) {
      written_.erase(0, matched_);
      matched_ = 0;
    }
    written_.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    return place(false);
  });
}

Status DirectoryDiff::openDirectory() {
  opened_ = true;
  if (auto opened = channels_.openChannel(directoryPath_, kDirectoryChannel, OpenMode::SharedInput);
      !opened)
    return opened;
  return channels_.openChannel(directoryPath_, kHeldChannel, OpenMode::SharedInput);
}

void DirectoryDiff::leaveOut(std::uint64_t line) {
  if (!leftOut_.empty() && leftOut_.back().first + leftOut_.back().count == line) {
    ++leftOut_.back().count;
    return;
  }
  leftOut_.push_back({line, 1});
}

Status DirectoryDiff::takeHeld(channels::ChannelTable& table, std::uint64_t& at, Stretch& stretch) {
  const channels::ChannelRecord* read = table.record(kDirectoryChannel);
  std::uint64_t left = read->blockAt + read->position - at;
  while (left > 0) {
    const std::span<const std::uint8_t> lying = table.bytesInPlace(kHeldChannel);
    if (lying.empty()) {
      auto atEnd = table.atEnd(kHeldChannel);
      if (!atEnd) return channels::failWith(atEnd.error());
      if (*atEnd) return channels::failWith(ErrorCode::InputPastEndOfFile);
      continue;
    }
    const std::size_t taken = static_cast<std::size_t>(std::min<std::uint64_t>(left, lying.size()));
    stretch.held.append(reinterpret_cast<const char*>(lying.data()), taken);
    table.takeInPlace(kHeldChannel, taken);
    at += taken;
    left -= taken;
  }
  stretch.whole = stretch.held.ends_with('\n');
  return {};
}

channels::Result<std::string> DirectoryDiff::tail(channels::ChannelTable& table, std::uint64_t at) {
  // The reading ends only where nothing but Ctrl-Z follows.
  auto length = table.fileLength(kHeldChannel);
  if (!length) return std::unexpected(length.error());
  const auto size = static_cast<std::uint64_t>(*length);
  return std::string(size > at ? static_cast<std::size_t>(size - at) : 0, '\x1A');
}

void DirectoryDiff::placeStretch(const Stretch& stretch) {
  const std::uint64_t held = patchLineCount(stretch.held);
  if (stretch.held != stretch.written) {
    const std::uint64_t written = patchLineCount(stretch.written);
    if (!changes_.empty() && changes_.back().first + changes_.back().count == patchLines_) {
      changes_.back().count += held;
      changes_.back().added += written;
    } else {
      changes_.push_back({patchLines_, held, written});
    }
  }
  patchLines_ += held;
}

Status DirectoryDiff::place(bool allWritten) {
  for (;;) {
    if (!line_) {
      if (directoryRead_) return {};
      if (!opened_) {
        if (auto opened = openDirectory(); !opened) return opened;
      }
      auto atEnd = channels_.atEnd(kDirectoryChannel);
      if (!atEnd) return channels::failWith(atEnd.error());
      if (*atEnd) {
        directoryRead_ = true;
        auto marks = tail(channels_, heldAt_);
        if (!marks) return channels::failWith(marks.error());
        stretch_.held += *marks;
        if (!stretch_.held.empty()) placeStretch(stretch_);
        stretch_ = {};
        if (auto closed = channels_.closeChannel(kHeldChannel); !closed) return closed;
        return channels_.closeChannel(kDirectoryChannel);
      }
      if (auto read = channels_.readLine(kDirectoryChannel, nextLineText_); !read) return read;
      line_ = nextLineText_;
    }
    bool kept = false;
    switch (match(std::string_view(written_).substr(matched_), *line_, allWritten)) {
      case Match::Undecided: return {};
      case Match::Kept:
        matched_ += line_->size() + channels::kLineEnd.size();
        kept = true;
        break;
      case Match::LeftOut: leaveOut(lines_); break;
    }
    if (auto taken = takeHeld(channels_, heldAt_, stretch_); !taken) return taken;
    if (kept) {
      stretch_.written += *line_;
      stretch_.written += channels::kLineEnd;
    }
    if (stretch_.whole) {
      placeStretch(stretch_);
      stretch_ = {};
    }
    ++lines_;
    line_.reset();
  }
}

Status DirectoryDiff::write(std::string_view name, platform::DosSystemServices& out) {
  if (!failure_) return failure_;
  return channels::memoryFailureAsCode([&]() -> Status {
    if (auto placed = place(true); !placed) return placed;
    const std::string_view added = std::string_view(written_).substr(matched_);
    DiffHunks hunks(changes_, patchLines_, patchLineCount(added));
    auto next = hunks.next();
    // Nothing to change: nothing to show, as diff shows nothing.
    if (!next) return {};

    // The diff's own lines end as the host's text does; the file's lines
    // keep their own ends.
    const std::string_view lineEnd = out.textLineEnd();
    std::string pending;
    appendHeader(pending, "--- ", name, "", lineEnd);
    appendHeader(pending, "+++ ", name, " (after the run)", lineEnd);
    // The hunks show lines of the directory file, read once more.
    if (auto opened = openDirectory(); !opened) return opened;
    std::uint64_t line = 0, heldAt = 0, first = 0;
    std::size_t run = 0;
    std::string text;
    Stretch stretch;
    bool atEnd = false;
    // Reads the next stretch of the file; `first` is the number of its first
    // line as patch counts them.
    auto nextStretch = [&]() -> Status {
      first += patchLineCount(stretch.held);
      stretch = {};
      while (!stretch.whole) {
        auto end = channels_.atEnd(kDirectoryChannel);
        if (!end) return channels::failWith(end.error());
        if (*end) {
          auto marks = tail(channels_, heldAt);
          if (!marks) return channels::failWith(marks.error());
          stretch.held += *marks;
          atEnd = true;
          return {};
        }
        if (auto read = channels_.readLine(kDirectoryChannel, text); !read) return read;
        if (auto taken = takeHeld(channels_, heldAt, stretch); !taken) return taken;
        while (run < leftOut_.size() && leftOut_[run].first + leftOut_[run].count <= line) ++run;
        if (!(run < leftOut_.size() && leftOut_[run].first <= line)) {
          stretch.written += text;
          stretch.written += channels::kLineEnd;
        }
        ++line;
      }
      return {};
    };
    if (auto read = nextStretch(); !read) {
      writeOut(out, pending);
      return read;
    }
    for (; next; next = hunks.next()) {
      const DiffHunk& hunk = *next;
      pending += "@@ -";
      appendRange(pending, hunk.oldFirst, hunk.oldCount);
      pending += " +";
      appendRange(pending, hunk.newFirst, hunk.newCount);
      pending += " @@";
      pending += lineEnd;
      const std::uint64_t end = hunk.oldFirst + hunk.oldCount;
      while (first < end && !(stretch.held.empty() && atEnd)) {
        const std::uint64_t after = first + patchLineCount(stretch.held);
        if (after > hunk.oldFirst)
          appendStretch(pending, stretch, first, hunk.oldFirst, end, lineEnd);
        if (after > end) break;  // the next hunk goes on in it
        if (atEnd) {
          first = after;
          stretch = {};
          break;
        }
        if (auto read = nextStretch(); !read) {
          writeOut(out, pending);
          return read;
        }
        if (pending.size() >= kOutputPiece) writeOut(out, pending);
      }
      if (hunk.addsAtEnd) {
        forEachPatchLine(added, [&](std::uint64_t, std::string_view piece) {
          appendLine(pending, '+', piece, lineEnd);
        });
      }
    }
    writeOut(out, pending);
    if (auto closed = channels_.closeChannel(kHeldChannel); !closed) return closed;
    return channels_.closeChannel(kDirectoryChannel);
  });
}

}  // namespace queldar::updater
