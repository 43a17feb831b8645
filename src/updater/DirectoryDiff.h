// What a run would do to the directory file, as a unified diff that patch
// applies to it: the lines it leaves out, the lines it writes otherwise than
// the file holds them, and the lines it adds at the end. A line of the diff
// is a line as patch sees it, up to an LF, and holds the file's bytes as they
// are, CR LF and all (patch --binary keeps them). Made from the directory
// file as the channels read it, its bytes as they lie, and the bytes the run
// writes as its new directory, walked in step as they are written, so that
// neither file is held.
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "channels/ChannelTable.h"
#include "platform/DosServices.h"

namespace queldar::updater {

// Lines of context around each change.
inline constexpr std::uint64_t kDiffContext = 3;

// Lines of the directory file that the new one does not hold as they are:
// from `first` (0 for the first line), `count` of them, in whose place it
// holds `added` lines.
struct LeftOutLines {
  std::uint64_t first;
  std::uint64_t count;
  std::uint64_t added = 0;
  friend bool operator==(const LeftOutLines&, const LeftOutLines&) = default;
};

// One hunk: the lines of the directory file it shows (from `oldFirst`,
// `oldCount` of them), where they stand in the new one, and whether the
// added lines end it.
struct DiffHunk {
  std::uint64_t oldFirst;
  std::uint64_t oldCount;
  std::uint64_t newFirst;
  std::uint64_t newCount;
  bool addsAtEnd;
  friend bool operator==(const DiffHunk&, const DiffHunk&) = default;
};

// The hunks, one after another, of a directory file of `oldLines` lines
// that loses the runs of lines `leftOut` (in order, each with the lines in
// its place) and gains `added` lines at its end. Changes with twice the context or less between
// them share a hunk. Made as they are asked for, so that no more is held than the runs.
class DiffHunks {
 public:
  DiffHunks(const std::deque<LeftOutLines>& leftOut, std::uint64_t oldLines, std::uint64_t added)
      : leftOut_(leftOut), oldLines_(oldLines), added_(added) {}
  std::optional<DiffHunk> next();

 private:
  struct Change {
    std::uint64_t first;
    std::uint64_t end;
    std::uint64_t added;
  };
  // The next change: a run left out, then the added lines at the end.
  std::optional<Change> change(std::size_t index) const;

  const std::deque<LeftOutLines>& leftOut_;
  std::uint64_t oldLines_;
  std::uint64_t added_;
  std::size_t next_ = 0;
  // Lines of the hunks before: left out, and written in their place.
  std::uint64_t leftOutBefore_ = 0;
  std::uint64_t gainedBefore_ = 0;
};

class DirectoryDiff {
 public:
  // The directory file, named by `directoryPath` once the run has read its
  // configuration, is read on channels of its own on these services.
  DirectoryDiff(platform::DosServices dos, const std::string& directoryPath);

  // Bytes that the run writes to its new directory, in order. The new
  // directory holds the kept lines of the directory file in their order,
  // each with CR LF, then the added lines: each line of the directory file
  // is kept when the bytes go on with it, else it is left out.
  void take(std::span<const std::uint8_t> bytes);

  // All is written: writes the diff, with `name` in its header, on standard
  // output; nothing where the run changes nothing.
  channels::Status write(std::string_view name, platform::DosSystemServices& out);

  // Lines of the directory file that lie together up to an LF (a line that a
  // lone CR ends goes on to the next): their bytes as the file holds them,
  // and the bytes the run writes for those of them it keeps.
  struct Stretch {
    std::string held;
    std::string written;
    bool whole = false;  // ends with an LF, or the file does
  };

 private:
  // Places the lines of the directory file that the bytes so far decide;
  // once all is written, every line left.
  channels::Status place(bool allWritten);
  channels::Status openDirectory();
  // Takes the bytes of the line just read on the reading channel from the
  // channel that reads the file as it lies, into the stretch.
  channels::Status takeHeld(channels::ChannelTable& table, std::uint64_t& at, Stretch& stretch);
  // The bytes of the file after its last line: Ctrl-Z marks, which the run
  // does not copy.
  channels::Result<std::string> tail(channels::ChannelTable& table, std::uint64_t at);
  void placeStretch(const Stretch& stretch);
  void leaveOut(std::uint64_t line);

  channels::ChannelTable channels_;
  const std::string& directoryPath_;
  bool opened_ = false;
  bool directoryRead_ = false;
  // The next line of the directory file, not yet placed, and the text it
  // was read into.
  std::optional<std::string_view> line_;
  std::string nextLineText_;
  std::uint64_t lines_ = 0;       // lines placed, as the channels read them
  std::uint64_t patchLines_ = 0;  // the same, as patch counts them
  // Where the held bytes read so far end, and the stretch they are part of.
  std::uint64_t heldAt_ = 0;
  Stretch stretch_;
  // The bytes written and not yet matched to a kept line; once every line
  // is placed, the added lines.
  std::string written_;
  std::size_t matched_ = 0;
  // The lines the run leaves out, counted as the channels read them; and
  // the changes, counted as patch counts lines.
  std::deque<LeftOutLines> leftOut_;
  std::deque<LeftOutLines> changes_;
  // A failure to read the directory file, told when the diff is written.
  channels::Status failure_;
};

}  // namespace queldar::updater
