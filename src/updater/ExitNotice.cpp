#include "updater/ExitNotice.h"

#include "updater/ExitStatus.h"
#include "updater/FailureReporting.h"

namespace queldar::updater {

namespace {

// The console's line without the blanks before it and the blanks and the
// full stop after it; the value in the middle stays as it was used.
NoticeReport withoutDecoration(NoticeReport report) {
  while (report.words.starts_with(' ')) report.words.remove_prefix(1);
  // With a value but no closing words, this picks the empty closing, so a blank or full stop
  // ending the value itself is never trimmed.
  std::string_view& last =
      report.closing.empty() && report.value.empty() ? report.words : report.closing;
  while (last.ends_with(' ')) last.remove_suffix(1);
  // One full stop goes at most: " Not Found/Invalid. " loses its last blank, then the stop, and
  // keeps its leading blank, since that separates it from the value.
  if (last.ends_with('.')) last.remove_suffix(1);
  return report;
}

// `backup`: the run keeps the old directory file, at `backupPath` once it
// has named it.
void appendOutcome(NoticeLine& line, int status, FilesState files, std::string_view tempPath,
                   bool backup, std::string_view backupPath) {
  const bool sizeUnknown = status == kSizeUnknownStatus;
  switch (files) {
    case FilesState::Untouched:
      line.append("nothing was changed");
      // A dry run gets as far as that.
      if (sizeUnknown) line.append("; the new entry would show size 0 for the files list");
      return;
    case FilesState::TemporaryOpened:
      line.append(backup ? "the directory file and its backup are unchanged"
                         : "the directory file is unchanged");
      line.append("; the temporary file '");
      line.appendValue(tempPath);
      line.append("' is left");
      return;
    case FilesState::Replaced:
      line.append(sizeUnknown ? "the directory file was updated with size 0 for the files list"
                              : "the directory file was replaced");
      if (backup && !backupPath.empty()) {
        line.append(", the old one kept as '");
        line.appendValue(backupPath);
        line.append("'");
      }
      return;
  }
}

void beginNotice(NoticeLine& line, bool journal, int status) {
  if (journal) line.append(journalPriority(status));
  line.append("queldar: ");
}

void endNotice(NoticeLine& line, int status) {
  line.append(" (exit ");
  line.appendNumber(status);
  line.append(")");
  line.end();
}

}  // namespace

NoticeLine exitNotice(bool journal, int status, const NoticeReport& report,
                      const NoticeCause& cause, const RunState& state) {
  NoticeLine line;
  beginNotice(line, journal, status);
  line.appendValue(state.config.configFileName);
  line.append(": ");
  const NoticeReport shown = withoutDecoration(report);
  line.append(shown.words);
  line.appendValue(shown.value);
  line.append(shown.closing);
  if (!std::holds_alternative<cause::None>(cause)) {
    line.append(": ");
    describeCause(line, cause);
  }
  line.append("; ");
  // The move put another file in the directory file's place, or another was
  // put over the new one at once: no temporary file is left either way.
  const auto* changed =
      state.facts.refusal ? std::get_if<platform::refusal::ChangedDuringRun>(&*state.facts.refusal)
                          : nullptr;
  if (changed && changed->afterMove) {
    line.append("the new directory file is not in place");
  } else {
    appendOutcome(line, status, state.files, state.config.tempPath, state.backup,
                  state.config.backupPath);
  }
  endNotice(line, status);
  return line;
}

NoticeLine noticeBeforeRun(bool journal, int status, std::string_view report) {
  NoticeLine line;
  beginNotice(line, journal, status);
  line.append(report);
  line.append("; ");
  appendOutcome(line, status, FilesState::Untouched, {}, false, {});
  endNotice(line, status);
  return line;
}

int endBeforeConsole(platform::DosSystemServices& system, const StepFailure& failure) {
  const FatalLine line = fatalLine(failure);
  system.errorWrite(
      noticeBeforeRun(system.standardErrorIsJournal(), kFatalReportStatus, line.view()).bytes());
  return kFatalReportStatus;
}

std::string_view journalPriority(int status) {
  return status == kSizeUnknownStatus ? "<4>" : "<3>";
}

}  // namespace queldar::updater
