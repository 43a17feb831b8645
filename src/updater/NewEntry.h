// The new entry of the files list at the end of the temporary file.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "channels/ChannelTable.h"
#include "updater/RunState.h"

namespace queldar::updater {

// The name field: the list's name, then blanks up to this column.
inline constexpr std::size_t kNameFieldWidth = 14;
// The shortest reference lengths that leave room for the lead line (two
// blanks, then "  .") and for the entry line (the fields before the
// description, then the three columns where the suffix starts).
inline constexpr int kShortestLeadLineReference = 2 + 3;
inline constexpr int kShortestEntryLineReference = 33 + 3;
// The size field holds a blank and six digits.
inline constexpr std::int32_t kLargestListSize = 999'999;

// What keeps the new entry from being built, in the order the entry meets
// it: the lead line is written before the entry line's width is checked,
// and the name before its length is.
enum class EntryRefusal { None, LineTooShortForLeadLine, LineTooShort, NameTooLong, SizeTooLarge };
EntryRefusal entryRefusal(const UpdaterConfig& config, int referenceLength,
                          std::int32_t filesListSize);

// The text padded with blanks or cut to exactly `width` characters.
std::string fitToWidth(std::string_view text, std::size_t width);

// Appends the lead line (unless the lead text is "NONE") and the entry line,
// both as wide as the reference length says (steps 380 and 390). The fitted
// description replaces the configured one.
channels::Status writeNewEntry(channels::ChannelTable& channels, RunState& state);

}  // namespace queldar::updater
