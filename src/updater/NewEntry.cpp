#include "updater/NewEntry.h"

#include <string>

namespace queldar::updater {

using channels::ErrorCode;
using channels::failWith;
using channels::Status;

namespace {

// The description ends three columns before the reference length, where the
// suffix starts; the lead line ends with "  ." in those columns.
constexpr int kTailColumns = 3;

// The size with the sign place of a number: a blank, or a minus sign.
std::string sizeText(std::int32_t size) {
  if (size < 0) return std::to_string(size);
  return " " + std::to_string(size);
}

bool leadLineMode(const UpdaterConfig& config) { return config.leadText != "NONE"; }

}  // namespace

EntryRefusal entryRefusal(const UpdaterConfig& config, int referenceLength,
                          std::int32_t filesListSize) {
  if (leadLineMode(config) && referenceLength < kShortestLeadLineReference)
    return EntryRefusal::LineTooShortForLeadLine;
  if (referenceLength < kShortestEntryLineReference) return EntryRefusal::LineTooShort;
  if (config.listName.size() > kNameFieldWidth) return EntryRefusal::NameTooLong;
  // A files list of 2 GB or more measures negative: too large like any size
  // that does not fit the field, not a size to show.
  if (filesListSize < 0 || filesListSize > kLargestListSize) return EntryRefusal::SizeTooLarge;
  return EntryRefusal::None;
}

std::string fitToWidth(std::string_view text, std::size_t width) {
  std::string fitted(text.substr(0, width));
  fitted.resize(width, ' ');
  return fitted;
}

Status writeNewEntry(channels::ChannelTable& channels, RunState& state) {
  UpdaterConfig& config = state.config;
  const int reference = state.referenceLength;
  const EntryRefusal refusal = entryRefusal(config, reference, state.filesListSize);

  state.step = Step::EntryStart;
  if (leadLineMode(config)) {
    if (refusal == EntryRefusal::LineTooShortForLeadLine)
      return failWith(ErrorCode::IllegalFunctionCall);
    const std::string leadLine =
        "  " + fitToWidth(config.leadText, static_cast<std::size_t>(reference - 2 - kTailColumns)) +
        "  .";
    if (auto written = channels.writeLine(kTemporaryChannel, leadLine); !written) return written;
  }

  if (refusal == EntryRefusal::LineTooShort) return failWith(ErrorCode::IllegalFunctionCall);
  config.description = fitToWidth(
      config.description, static_cast<std::size_t>(reference - kShortestEntryLineReference));

  if (auto written = channels.writeText(kTemporaryChannel, config.listName); !written) {
    return written;
  }
  if (refusal == EntryRefusal::NameTooLong) return failWith(ErrorCode::IllegalFunctionCall);
  if (auto written = channels.writeText(kTemporaryChannel,
                                        std::string(kNameFieldWidth - config.listName.size(), ' '));
      !written) {
    return written;
  }

  if (refusal == EntryRefusal::SizeTooLarge) return failWith(ErrorCode::IllegalFunctionCall);
  const std::string size = sizeText(state.filesListSize);
  constexpr std::size_t kSizeTextWidth = 7;
  const std::string sizeField = std::string(kSizeTextWidth - size.size(), ' ') + size + "  ";

  state.step = Step::EntryEnd;
  for (const std::string_view piece :
       {std::string_view(sizeField), std::string_view(state.dateStamp), std::string_view("  "),
        std::string_view(config.description)}) {
    if (auto written = channels.writeText(kTemporaryChannel, piece); !written) return written;
  }
  return channels.writeLine(kTemporaryChannel, config.entrySuffix);
}

}  // namespace queldar::updater
