#include "updater/TemporaryFile.h"

#include "updater/ProgressDisplay.h"

namespace queldar::updater {

using channels::OpenMode;
using channels::Status;

namespace {

// Once a run has deleted the directory file and failed to rename, the
// temporary file is the only copy of the new directory. Replacing it then
// would lose the directory altogether, so it is refused until the sysop has
// put it back.
Status keepOnlyCopyOfDirectory(channels::ChannelTable& channels, const UpdaterConfig& config) {
  if (auto left = channels.openChannel(config.tempPath, kInputChannel, OpenMode::Input); !left) {
    if (left.error() == channels::ErrorCode::FileNotFound) return {};
    return left;
  }
  if (auto closed = channels.closeChannel(kInputChannel); !closed) return closed;
  auto directory = channels.openChannel(config.directoryPath, kInputChannel, OpenMode::SharedInput);
  if (directory) return channels.closeChannel(kInputChannel);
  if (directory.error() == channels::ErrorCode::FileNotFound) {
    return channels::failWith(channels::ErrorCode::FileAlreadyExists);
  }
  // Any other trouble with the directory file is its own step's to report.
  return {};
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
  if (auto kept = keepOnlyCopyOfDirectory(channels, state.config); !kept) return kept;
  return channels.openChannel(state.config.tempPath, kTemporaryChannel, OpenMode::Output);
}

Status replaceDirectory(channels::ChannelTable& channels, RunState& state) {
  const UpdaterConfig& config = state.config;
  state.step = Step::TemporaryClose;
  if (auto closed = channels.closeChannel(kTemporaryChannel); !closed) return closed;

  state.step = Step::Replacement;
  // From here a failure may leave the new directory under the temporary
  // name, unless the host withdrew the removal: a device error or a lack of
  // memory may also come from the search for further matches, after it.
  state.files = FilesState::DirectoryMaybeDeleted;
  if (auto deleted = channels.deleteFile(config.directoryPath); !deleted) {
    // A refused removal removed nothing.
    const channels::ErrorCode code = deleted.error();
    if (code == channels::ErrorCode::PathFileAccessError ||
        code == channels::ErrorCode::FileNotFound || code == channels::ErrorCode::FileAlreadyOpen) {
      state.files = FilesState::TemporaryWritten;
    }
    return deleted;
  }
  // A failure here leaves the new directory under the temporary name, but
  // for a name taken or another disk, which the host answers once it has
  // withdrawn the deletion.
  if (auto renamed = channels.renameFile(config.tempPath, config.directoryPath); !renamed) {
    const channels::ErrorCode code = renamed.error();
    if (code == channels::ErrorCode::FileAlreadyExists ||
        code == channels::ErrorCode::RenameAcrossDisks) {
      state.files = FilesState::TemporaryWritten;
    }
    return renamed;
  }
  state.files = FilesState::Replaced;
  return showProgressDone(channels, state);
}

}  // namespace queldar::updater
