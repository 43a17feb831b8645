#include "updater/TemporaryFile.h"

#include "updater/Backup.h"
#include "updater/CopyPass.h"
#include "updater/ProgressDisplay.h"

namespace queldar::updater {

using channels::OpenMode;
using channels::Status;

namespace {

// What the temporary file open on the input channel is: its length, and
// whether its last line is the files list's entry, as a complete new
// directory's is. A file that cannot be read through is no complete one.
FailureFacts::LeftTemporary lookAtLeftFile(channels::ChannelTable& channels,
                                           const UpdaterConfig& config) {
  FailureFacts::LeftTemporary left{0, false, {}};
  if (auto written = channels.writtenAt(config.tempPath); written && *written)
    left.written = **written;
  if (auto length = channels.fileLength(kInputChannel)) left.length = *length;
  std::string line;
  for (;;) {
    auto atEnd = channels.atEnd(kInputChannel);
    if (!atEnd) return left;
    if (*atEnd) break;
    if (!channels.readLine(kInputChannel, line)) return left;
    left.complete = isOldEntryLine(line, config.listName);
  }
  return left;
}

// A temporary file with no directory file beside it may be the only copy of
// the new directory: older versions deleted the directory file before they
// renamed, and a run killed or refused in between left it so. Replacing it
// then would lose the directory altogether, so it is refused until the sysop
// has put it back or removed it; the run tells what it found.
Status keepOnlyCopyOfDirectory(channels::ChannelTable& channels, RunState& state) {
  const UpdaterConfig& config = state.config;
  if (auto left = channels.openChannel(config.tempPath, kInputChannel, OpenMode::Input); !left) {
    if (left.error() == channels::ErrorCode::FileNotFound) return {};
    return left;
  }
  if (auto closed = channels.closeChannel(kInputChannel); !closed) return closed;
  auto directory = channels.openChannel(config.directoryPath, kInputChannel, OpenMode::SharedInput);
  if (directory) return channels.closeChannel(kInputChannel);
  // Any other trouble with the directory file is its own step's to report.
  if (directory.error() != channels::ErrorCode::FileNotFound) return {};
  if (channels.openChannel(config.tempPath, kInputChannel, OpenMode::Input)) {
    state.facts.leftTemporary = lookAtLeftFile(channels, config);
    if (auto closed = channels.closeChannel(kInputChannel); !closed) return closed;
  }
  return channels::failWith(channels::ErrorCode::FileAlreadyExists);
}

}  // namespace

Status openTemporaryFile(channels::ChannelTable& channels, RunState& state) {
  state.step = Step::TemporaryFile;
  // A directory file that is itself named like the temporary file would be
  // cut to nothing when the temporary file's channel is closed.
  auto temporary = channels.fullPathOf(state.config.tempPath);
  auto directory = channels.fullPathOf(state.config.directoryPath);
  if (temporary && directory && temporary->path == directory->path) {
    return channels::failWith(channels::ErrorCode::FileAlreadyOpen);
  }
  if (auto kept = keepOnlyCopyOfDirectory(channels, state); !kept) return kept;
  return channels.openChannel(state.config.tempPath, kTemporaryChannel, OpenMode::Output);
}

Status replaceDirectory(channels::ChannelTable& channels, RunState& state) {
  const UpdaterConfig& config = state.config;
  state.step = Step::TemporaryClose;
  if (auto closed = channels.closeChannel(kTemporaryChannel); !closed) return closed;

  state.step = Step::Replacement;
  auto backup = nameBackup(channels, state);
  if (!backup) return std::unexpected(backup.error());
  // One step: a refusal leaves the directory file (and its backup) as it
  // was, and the new directory complete under the temporary name.
  if (auto replaced = channels.replaceFile(config.directoryPath, config.tempPath, *backup);
      !replaced) {
    return replaced;
  }
  state.files = FilesState::Replaced;
  return showProgressDone(channels, state);
}

}  // namespace queldar::updater
