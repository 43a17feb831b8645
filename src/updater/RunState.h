// The values that the steps of one run share, the configuration among them,
// and the step number in effect that every failure is charged to.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "channels/ChannelTable.h"

namespace queldar::updater {

// The number of the step whose operation is running; failure reporting picks
// its message by it and shows it.
using StepNumber = std::uint16_t;

// Every step of the run, named once: the number a failure is charged to
// and shown with.
enum class Step : StepNumber {
  Start = 0,  // only memory can fail: the run's texts and the name from the command tail
  Banner = 10,
  ConfigurationFile = 50,
  TemporaryPath = 60,
  TemporaryFile = 100,
  FilesList = 320,
  ProgressStart = 330,
  DirectoryLine = 335,
  PlainLineCopy = 340,
  TwoBlankLine = 350,
  HeldLinesCopy = 360,
  LeadModeLineCopy = 365,
  EntryStart = 380,
  EntryEnd = 390,
  TemporaryClose = 450,
  Replacement = 460,
  ConsoleClose = 470,
  Reporting = 9999,
  // The two sub-operations: their statements carry these, not the caller's.
  // Nothing fails under the glyph's numbers in a run (its texts are made
  // once, and console writes do not fail); they stay so that a
  // failure there shows the glyph's number, not the copy step that turned it.
  // One number for the first statement of either: the directory part of a
  // path (only memory can fail), and the glyph's phase moved on and its
  // glyph chosen.
  SubOperationStart = 12000,
  GlyphTextPhase1 = 12001,  // forming the text of each phase
  GlyphTextPhase2 = 12002,
  GlyphTextPhase3 = 12003,
  GlyphTextPhase4 = 12004,
  GlyphWrite = 12005,
};

inline constexpr StepNumber numberOf(Step step) { return static_cast<StepNumber>(step); }

// Channel 1 serves the configuration file, the files list and the directory
// file in turn.
inline constexpr channels::Channel kInputChannel = 1;
inline constexpr channels::Channel kTemporaryChannel = 4;
inline constexpr channels::Channel kConsoleChannel = 10;

struct UpdaterConfig {
  std::string configFileName;
  std::string listDirectory;  // line 1
  std::string listName;       // line 2: also the prefix of old entry lines
  std::string directoryPath;  // line 3
  std::string entrySuffix;    // line 4
  std::string description;    // line 5; replaced by its fitted form
  std::string leadText;       // line 6; exactly "NONE" means no lead line
  std::string tempPath;
  std::string listPath;
  // The full path that keeps the old directory file, where the run keeps
  // one: named at the replacement.
  std::string backupPath;
};

// How far the run has got with the files on disk: what a run that stops
// now leaves behind.
enum class FilesState {
  Untouched,
  // The temporary file opened for writing (made, where it was missing),
  // before anything is written to it: a run that stops from then on leaves it.
  TemporaryOpened,
  Replaced,
};

// What the run learnt of a failure beyond its code, for the notice that
// tells the operator why the run stopped.
struct FailureFacts {
  // The host's rule by which it refused the file the failed operation was
  // about.
  std::optional<platform::RefusalReason> refusal;
  // The host's command line that sets it right: removes the temporary file
  // refused, makes a file writable, ends its lines with CR LF, or puts a
  // temporary file back as the directory file; none where the host has none.
  std::optional<std::string> command;
  // The command for the other case, where there are two: removes a
  // temporary file that is no complete directory file.
  std::optional<std::string> otherCommand;
  // The host's own path where a file was looked for and not found.
  std::optional<std::string> lookedAt;
  // A temporary file that a run left beside a missing directory file: its
  // length, whether its last line is the files list's entry, which a
  // complete new directory ends with, and when it was last written (date 0
  // where the host could not tell).
  struct LeftTemporary {
    std::int32_t length;
    bool complete;
    platform::DosStamp written;
  };
  std::optional<LeftTemporary> leftTemporary;
  // Why the copy refused the directory file, which it would have lost
  // lines of: a line that an LF without a CR joined to the next, or bytes
  // behind a Ctrl-Z.
  enum class LostLines : std::uint8_t { None, JoinedLine, BytesAfterCtrlZ };
  LostLines lostLines = LostLines::None;
  // The number of the directory line that holds that LF, from 1.
  std::uint64_t joinedLine = 0;
  // Where the Ctrl-Z with bytes behind it stands in its file, from 0: the
  // directory file's at step 335, the configuration file's at step 50.
  std::optional<std::uint64_t> ctrlZOffset;
  // The run's own file that the backup name is, which the old directory
  // file would have taken the place of.
  enum class BackupClash : std::uint8_t { None, DirectoryFile, FilesList };
  BackupClash backupClash = BackupClash::None;
  // The host's rule refused the backup name, not the directory file.
  bool backupRefused = false;
};

// A failed operation and the step it is charged to, with the host's rule
// where the host refused a file by one: told as it was when it failed.
struct StepFailure {
  channels::ErrorCode code;
  Step step;
  std::optional<platform::RefusalReason> refusal = std::nullopt;
  friend bool operator==(const StepFailure&, const StepFailure&) = default;
};

struct RunState {
  Step step = Step::Start;
  std::string versionText;
  UpdaterConfig config;
  std::string dateStamp;
  // Stays 0 when the files list cannot be measured.
  std::int32_t filesListSize = 0;
  // The length of the last directory line read at the head of the copy
  // loop; it sizes the new lines.
  std::uint16_t referenceLength = 0;
  FilesState files = FilesState::Untouched;
  // The replacement keeps the old directory file as its backup.
  bool backup = false;
  FailureFacts facts;
};

}  // namespace queldar::updater
