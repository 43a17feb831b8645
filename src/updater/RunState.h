// The values that the steps of one run share, the configuration among them,
// and the step number in effect that every failure is charged to.
#pragma once

#include <cstdint>
#include <string>

#include "channels/ChannelTable.h"

namespace queldar::updater {

// The number of the step whose operation is running; failure reporting picks
// its message by it.
using StepNumber = std::uint16_t;

// Failure reporting itself.
inline constexpr StepNumber kReportingStep = 9999;
// Inside directoryPart, and inside the first part of the glyph's advance.
inline constexpr StepNumber kSubOperationStep = 12000;
// Forming the glyph text of phase 1 is 12001, of phase 4 is 12004.
inline constexpr StepNumber kGlyphTextStep = 12001;
inline constexpr StepNumber kGlyphWriteStep = 12005;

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
};

// How far the run has got with the files on disk: what a run that stops
// now leaves behind.
enum class FilesState {
  Untouched,
  TemporaryWritten,
  // Deleted as the run sees it, but not replaced: the host may also have
  // held the removal back, or the delete failed after it.
  DirectoryMaybeDeleted,
  Replaced,
};

struct RunState {
  StepNumber step = 0;
  std::string versionText;
  std::string bulletGlyph;
  std::string backspaceText;
  UpdaterConfig config;
  std::string dateStamp;
  // Stays 0 when the files list cannot be measured.
  std::int32_t filesListSize = 0;
  // Lines written since the glyph last turned.
  std::int16_t lineCounter = 0;
  // The length of the last directory line read at the head of the copy
  // loop; it sizes the new lines.
  std::uint16_t referenceLength = 0;
  FilesState files = FilesState::Untouched;
};

}  // namespace queldar::updater
