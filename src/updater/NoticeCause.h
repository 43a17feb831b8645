// Why a run stopped, in the operator's words: the facts of a failure that its
// console message leaves out (the code behind "Not Found/Invalid", the rule
// behind "Weird Error # 5"), and the fix where there is one. Chosen in one
// place from the failure and what the run knows, told by the notice.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <variant>

#include "channels/ChannelTable.h"
#include "updater/RunState.h"

namespace queldar::updater {

namespace cause {

// The message tells it all (its code is shown, or a full disk is what it
// says).
struct None {};
// A message that hides the code: the code and its text.
struct Code {
  channels::ErrorCode code;
};
// A missing file, or a file whose folder is missing: where the host looked,
// and whether the name was relative, so taken from the current folder.
struct NoSuchFile {
  std::optional<std::string_view> lookedAt;
  bool relative;
};
struct NoSuchFolder {
  std::optional<std::string_view> lookedAt;
  bool relative;
};
// A drive the host does not have, or a current folder with no DOS name.
struct NoSuchDrive {};
// A name the DOS name rules refuse.
struct NotADosName {};
// A sharing or lock conflict: another program, or another run, holds it.
struct HeldElsewhere {};
// A file the host refused by a rule of its own (read-only, a link, another
// user's, one that another run holds, a folder the run may not change).
struct RefusedByHost {
  std::string_view file;  // what the notice calls it: "the directory file"
  std::string_view path;
  platform::RefusalReason reason;
  // The run's own temporary file, refused to be written: removing it sets
  // right what stands under its name.
  bool temporaryFile;
  // The host's command that removes it, or makes it writable.
  std::optional<std::string_view> command;
};
struct ConfigurationTooShort {};
// LF line ends: the whole file is one line. The host's command that ends
// its lines with CR LF.
struct ConfigurationUnixLineEnds {
  std::optional<std::string_view> command;
};
// A Ctrl-Z with bytes behind it, where the run learnt its offset in the
// file, from 0.
struct ConfigurationDataAfterCtrlZ {
  std::optional<std::uint64_t> ctrlZOffset;
};
// Copying the directory file would lose lines: an LF without a CR in a line
// that would be left out or would size the new lines (its number, from 1,
// lines counted by their CR LF ends), or data behind a Ctrl-Z (its offset).
struct DirectoryWouldLoseLines {
  FailureFacts::LostLines why;
  std::uint64_t joinedLine;
  std::optional<std::uint64_t> ctrlZOffset;
  std::optional<std::string_view> command;  // the host's, that ends its lines with CR LF
};
// The directory file is missing and a temporary file is there: almost always
// what a run that failed left, seldom (after a run of an older version) the
// only copy of the new directory. Its length, whether it ends with the files
// list's entry, and the host's commands that put it back and remove it.
struct TemporaryBesideMissingDirectory {
  std::string_view directoryPath;
  std::string_view tempPath;
  std::optional<FailureFacts::LeftTemporary> left;
  std::optional<std::string_view> moveBack;
  std::optional<std::string_view> remove;
};
struct DirectoryNamedLikeTemporary {};
// The backup name is a file of the run's own, which the old directory file
// would take the place of.
struct BackupNameTaken {
  std::string_view backupPath;
  std::string_view file;  // what the notice calls that file
};
// In the lead-line mode a last line that begins with two blanks is a lead
// line with no entry line after it.
struct LeadLineLast {
  std::string_view directoryPath;
};
struct LastLineTooShort {
  std::string_view directoryPath;
  int length;
  int needed;
  bool forLeadLine;
};
struct ListNameTooLong {
  std::string_view listName;
};
struct FilesListTooLarge {
  std::int32_t size;
};

}  // namespace cause

using NoticeCause =
    std::variant<cause::None, cause::Code, cause::NoSuchFile, cause::NoSuchFolder,
                 cause::NoSuchDrive, cause::NotADosName, cause::HeldElsewhere, cause::RefusedByHost,
                 cause::ConfigurationTooShort, cause::ConfigurationUnixLineEnds,
                 cause::ConfigurationDataAfterCtrlZ, cause::DirectoryWouldLoseLines,
                 cause::TemporaryBesideMissingDirectory, cause::DirectoryNamedLikeTemporary,
                 cause::BackupNameTaken, cause::LeadLineLast, cause::LastLineTooShort,
                 cause::ListNameTooLong, cause::FilesListTooLarge>;

// Notes the host's rule that came with the failure, and asks the host,
// through the channels, only for text: the command that sets it right, and
// where it looked for a missing file. A look that fails leaves the facts as
// they were.
void lookIntoFailure(const StepFailure& failure, channels::ChannelTable& channels, RunState& state);

// The cause of a reported failure, from its step, its code and the facts
// of the run.
NoticeCause noticeCause(const StepFailure& failure, const RunState& state);

class NoticeLine;
// The cause in words, with the fix where there is one; nothing for None.
void describeCause(NoticeLine& line, const NoticeCause& cause);

}  // namespace queldar::updater
