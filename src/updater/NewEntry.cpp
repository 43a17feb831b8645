#include "updater/NewEntry.h"

#include <string>

#include "updater/ProgressDisplay.h"

namespace queldar::updater {

using channels::ErrorCode;
using channels::failWith;
using channels::Status;

namespace {

constexpr int kNameFieldWidth = 14;
constexpr std::size_t kSizeTextWidth = 7;
// Columns before the description: name, size text, blanks, date, blanks.
constexpr int kColumnsBeforeDescription = 33;
// The description ends three columns before the reference length, where the
// suffix starts; the lead line ends with "  ." in those columns.
constexpr int kTailColumns = 3;

// The size with the sign place of a number: a blank, or a minus sign.
std::string sizeText(std::int32_t size) {
  if (size < 0) return std::to_string(size);
  return " " + std::to_string(size);
}

}  // namespace

std::string fitToWidth(std::string_view text, std::size_t width) {
  std::string fitted(text.substr(0, width));
  fitted.resize(width, ' ');
  return fitted;
}

Status writeNewEntry(channels::ChannelTable& channels, RunState& state) {
  UpdaterConfig& config = state.config;
  const int reference = state.referenceLength;

  state.step = 380;
  if (config.leadText != "NONE") {
    const int width = reference - 2 - kTailColumns;
    if (width < 0) return failWith(ErrorCode::IllegalFunctionCall);
    const std::string leadLine =
        "  " + fitToWidth(config.leadText, static_cast<std::size_t>(width)) + "  .";
    if (auto written = channels.writeLine(kTemporaryChannel, leadLine); !written) return written;
  }

  const int descriptionWidth = reference - kColumnsBeforeDescription - kTailColumns;
  if (descriptionWidth < 0) return failWith(ErrorCode::IllegalFunctionCall);
  config.description = fitToWidth(config.description, static_cast<std::size_t>(descriptionWidth));

  if (auto written = channels.writeText(kTemporaryChannel, config.listName); !written) {
    return written;
  }
  if (config.listName.size() > kNameFieldWidth) return failWith(ErrorCode::IllegalFunctionCall);
  if (auto written = channels.writeText(kTemporaryChannel,
                                        std::string(kNameFieldWidth - config.listName.size(), ' '));
      !written) {
    return written;
  }

  const std::string size = sizeText(state.filesListSize);
  // A files list of 2 GB or more measures negative: too large like any size
  // that does not fit the field, not a size to show.
  if (state.filesListSize < 0 || size.size() > kSizeTextWidth)
    return failWith(ErrorCode::IllegalFunctionCall);
  const std::string sizeField = std::string(kSizeTextWidth - size.size(), ' ') + size + "  ";

  state.step = 390;
  for (const std::string_view piece :
       {std::string_view(sizeField), std::string_view(state.dateStamp), std::string_view("  "),
        std::string_view(config.description)}) {
    if (auto written = channels.writeText(kTemporaryChannel, piece); !written) return written;
  }
  return channels.writeLine(kTemporaryChannel, config.entrySuffix);
}

Status replaceDirectory(channels::ChannelTable& channels, RunState& state) {
  const UpdaterConfig& config = state.config;
  state.step = 450;
  if (auto closed = channels.closeChannel(kTemporaryChannel); !closed) return closed;

  state.step = 460;
  // From here a failure may leave the new directory under the temporary
  // name, unless the host withdrew the removal: a device error or a lack of
  // memory may also come from the search for further matches, after it.
  state.files = FilesState::DirectoryMaybeDeleted;
  if (auto deleted = channels.deleteFile(config.directoryPath); !deleted) {
    // A refused removal removed nothing.
    const ErrorCode code = deleted.error();
    if (code == ErrorCode::PathFileAccessError || code == ErrorCode::FileNotFound ||
        code == ErrorCode::FileAlreadyOpen) {
      state.files = FilesState::TemporaryWritten;
    }
    return deleted;
  }
  if (auto renamed = channels.renameFile(config.tempPath, config.directoryPath); !renamed) {
    return renamed;
  }
  state.files = FilesState::Replaced;
  return showProgressDone(channels, state);
}

}  // namespace queldar::updater
