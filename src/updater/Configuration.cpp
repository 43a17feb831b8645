#include "updater/Configuration.h"

#include <cstdio>

#include "platform/DosNameBytes.h"
#include "updater/TemporaryFile.h"

namespace queldar::updater {

using channels::OpenMode;
using channels::Status;

std::string configFileNameFrom(std::string_view commandTail) {
  // The explicit length 2 keeps the NUL in the search set; a plain literal would end before it.
  const auto end = commandTail.find_first_of(std::string_view("\r\0", 2));
  std::string_view tail = commandTail.substr(0, end);

  const auto first = tail.find_first_not_of(' ');
  if (first == std::string_view::npos) return {};
  tail.remove_prefix(first);

  std::string name(tail);
  for (char& c : name) c = platform::dosUpper(c);
  // A nonblank character is certain here, so the search cannot come back empty.
  name.erase(name.find_last_not_of(' ') + 1);
  return name;
}

std::string withDefaultConfigFileName(std::string name) {
  if (name.empty()) return std::string(kDefaultConfigFileName);
  return name;
}

std::string makeDateStamp(const platform::LocalDate& date) {
  // Made as MM-DD-YYYY, of which the stamp keeps the first six characters
  // and the last two.
  char full[48];
  std::snprintf(full, sizeof full, "%02d-%02d-%04d", date.month, date.day, date.year);
  const std::string_view text(full);
  // For 3 July 2024, "07-03-2024" gives "07-03-" and "24", so "07-03-24".
  return std::string(text.substr(0, 6)) + std::string(text.substr(text.size() - 2));
}

std::string directoryPart(std::string_view path) {
  const auto last = path.find_last_of("\\:");
  if (last == std::string_view::npos) return {};
  // "C:\BBS\FILES" gives "C:\BBS\", and "C:FILES" gives "C:".
  return std::string(path.substr(0, last + 1));
}

Status readConfiguration(channels::ChannelTable& channels, RunState& state) {
  UpdaterConfig& config = state.config;
  state.step = Step::ConfigurationFile;
  // It decides what the run rewrites: one that another account could change
  // is not read at all, and refused as an open of it would be.
  auto refused = channels.refusalReason(config.configFileName, platform::FileUse::Configuration);
  if (!refused) return std::unexpected(refused.error());
  if (*refused && std::holds_alternative<platform::refusal::UntrustedConfiguration>(**refused)) {
    state.facts.refusal = **refused;
    return channels::failWith(channels::ErrorCode::PathFileAccessError);
  }
  // Six lines: a short block, not the directory file's.
  if (auto opened = channels.openChannel(config.configFileName, kInputChannel, OpenMode::Input,
                                         channels::kShortReadBlockSize);
      !opened) {
    return opened;
  }
  for (std::string* field : {&config.listDirectory, &config.listName, &config.directoryPath,
                             &config.entrySuffix, &config.description, &config.leadText}) {
    auto line = channels.readLine(kInputChannel);
    if (!line) {
      // Bytes behind a Ctrl-Z: where it stands, for the notice.
      state.facts.ctrlZOffset = channels.refusedEndMark(kInputChannel);
      return channels::failWith(line.error());
    }
    *field = std::move(*line);
  }

  state.step = Step::TemporaryPath;
  if (auto closed = channels.closeChannel(kInputChannel); !closed) return closed;
  state.step = Step::SubOperationStart;
  std::string directory = directoryPart(config.directoryPath);
  state.step = Step::TemporaryPath;
  config.tempPath = std::move(directory) + std::string(kTemporaryFileName);
  return {};
}

Status measureFilesList(channels::ChannelTable& channels, RunState& state) {
  UpdaterConfig& config = state.config;
  state.step = Step::FilesList;
  // Used as built: an empty directory gives the root of the current drive,
  // one ending in a backslash gives two in a row.
  config.listPath = config.listDirectory + "\\" + config.listName;
  // Measured, not read.
  if (auto opened = channels.openChannel(config.listPath, kInputChannel, OpenMode::Input,
                                         channels::kShortReadBlockSize);
      !opened) {
    return opened;
  }
  auto length = channels.fileLength(kInputChannel);
  if (!length) return channels::failWith(length.error());
  state.filesListSize = *length;
  return channels.closeChannel(kInputChannel);
}

}  // namespace queldar::updater
