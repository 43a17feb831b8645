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
// diff's own table.
constexpr channels::Channel kDirectoryChannel = kInputChannel;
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

// The added lines: the bytes written after the last kept line, each line
// ending with CR LF.
std::vector<std::string_view> addedLines(std::string_view bytes) {
  std::vector<std::string_view> lines;
  while (!bytes.empty()) {
    const std::size_t end = bytes.find(channels::kLineEnd);
    lines.push_back(bytes.substr(0, end));
    if (end == std::string_view::npos) break;
    bytes.remove_prefix(end + channels::kLineEnd.size());
  }
  return lines;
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
                  std::string_view after) {
  NoticeLine line;
  line.append(mark);
  line.appendValue(name);
  line.append(after);
  line.end();
  out += line.text();
}

void writeOut(platform::DosSystemServices& out, std::string& pending) {
  out.consoleWrite({reinterpret_cast<const std::uint8_t*>(pending.data()), pending.size()});
  pending.clear();
}

}  // namespace

std::optional<DiffHunks::Change> DiffHunks::change(std::size_t index) const {
  if (index < leftOut_.size())
    return Change{leftOut_[index].first, leftOut_[index].first + leftOut_[index].count, 0};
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
  const std::uint64_t oldFirst = first->first >= kDiffContext ? first->first - kDiffContext : 0;
  const std::uint64_t oldCount = std::min(oldLines_, end + kDiffContext) - oldFirst;
  const DiffHunk hunk{oldFirst, oldCount, oldFirst - leftOutBefore_, oldCount - lost + gained,
                      gained > 0};
  leftOutBefore_ += lost;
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
  return channels_.openChannel(directoryPath_, kDirectoryChannel, OpenMode::SharedInput);
}

void DirectoryDiff::leaveOut(std::uint64_t line) {
  if (!leftOut_.empty() && leftOut_.back().first + leftOut_.back().count == line) {
    ++leftOut_.back().count;
    return;
  }
  leftOut_.push_back({line, 1});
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
        return channels_.closeChannel(kDirectoryChannel);
      }
      if (auto read = channels_.readLine(kDirectoryChannel, room_); !read) return read;
      line_ = room_;
    }
    switch (match(std::string_view(written_).substr(matched_), *line_, allWritten)) {
      case Match::Undecided: return {};
      case Match::Kept: matched_ += line_->size() + channels::kLineEnd.size(); break;
      case Match::LeftOut: leaveOut(lines_); break;
    }
    ++lines_;
    line_.reset();
  }
}

Status DirectoryDiff::write(std::string_view name, platform::DosSystemServices& out) {
  if (!failure_) return failure_;
  return channels::memoryFailureAsCode([&]() -> Status {
    if (auto placed = place(true); !placed) return placed;
    const std::vector<std::string_view> added =
        addedLines(std::string_view(written_).substr(matched_));
    DiffHunks hunks(leftOut_, lines_, added.size());

    std::string pending;
    appendHeader(pending, "--- ", name, "");
    appendHeader(pending, "+++ ", name, " (after the run)");
    // The hunks show lines of the directory file, read once more.
    if (auto opened =
            channels_.openChannel(directoryPath_, kDirectoryChannel, OpenMode::SharedInput);
        !opened) {
      return opened;
    }
    std::uint64_t line = 0;
    std::size_t run = 0;
    std::string text;
    for (auto next = hunks.next(); next; next = hunks.next()) {
      const DiffHunk& hunk = *next;
      pending += "@@ -";
      appendRange(pending, hunk.oldFirst, hunk.oldCount);
      pending += " +";
      appendRange(pending, hunk.newFirst, hunk.newCount);
      pending += " @@\n";
      for (; line < hunk.oldFirst + hunk.oldCount; ++line) {
        if (auto read = channels_.readLine(kDirectoryChannel, text); !read) {
          writeOut(out, pending);
          return read;
        }
        if (line < hunk.oldFirst) continue;
        while (run < leftOut_.size() && leftOut_[run].first + leftOut_[run].count <= line) ++run;
        const bool leftOut = run < leftOut_.size() && leftOut_[run].first <= line;
        pending += leftOut ? '-' : ' ';
        pending += text;
        pending += '\n';
        if (pending.size() >= kOutputPiece) writeOut(out, pending);
      }
      if (hunk.addsAtEnd) {
        for (const std::string_view addedLine : added) {
          pending += '+';
          pending += addedLine;
          pending += '\n';
        }
      }
    }
    writeOut(out, pending);
    return channels_.closeChannel(kDirectoryChannel);
  });
}

}  // namespace queldar::updater
