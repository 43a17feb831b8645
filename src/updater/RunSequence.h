// The program's driver: runs the numbered steps from start-up to the end.
#pragma once

#include <string_view>

#include "platform/DosServices.h"

namespace queldar::updater {

enum class RunKind {
  Update,
  // Everything up to the replacement, with the same refusals, notice and
  // exit status, but nothing created or changed: the diff of the directory
  // file on standard output instead.
  DryRun,
};

// What the command line asks of a run besides its configuration file.
struct RunOptions {
  RunKind kind = RunKind::Update;
  // The replaced directory file is kept beside it as its backup.
  bool backup = false;
};

// Runs the whole update with the command tail (the text after the program's
// name) and answers the exit status.
int runUpdater(platform::DosServices dos, std::string_view commandTail, RunOptions options);
inline int runUpdater(platform::DosServices dos, std::string_view commandTail,
                      RunKind kind = RunKind::Update) {
  return runUpdater(dos, commandTail, RunOptions{kind, false});
}

}  // namespace queldar::updater
