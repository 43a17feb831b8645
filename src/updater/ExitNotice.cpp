#include "updater/ExitNotice.h"

#include "updater/ExitStatus.h"

namespace queldar::updater {

namespace {

std::string_view withoutDecoration(std::string_view report) {
  while (!report.empty() && report.front() == ' ') report.remove_prefix(1);
  while (!report.empty() && report.back() == ' ') report.remove_suffix(1);
  if (report.ends_with('.')) report.remove_suffix(1);
  return report;
}

std::string directoryOutcome(int status, const RunState& state) {
  const std::string temporary = "'" + state.config.tempPath + "'";
  switch (state.files) {
    case FilesState::Untouched: return "the directory file was not replaced";
    case FilesState::TemporaryWritten:
      return "the directory file was not replaced; the temporary file " + temporary + " is left";
    case FilesState::Replaced:
      if (status == kSizeUnknownStatus) {
        return "the directory file was updated with size 0 for the files list";
      }
      return "the directory file was replaced";
  }
  return {};
}

}  // namespace

std::string exitNotice(int status, std::string_view report, const RunState& state) {
  return "queldar: " + state.config.configFileName + ": " + std::string(withoutDecoration(report)) +
         "; " + directoryOutcome(status, state) + " (exit " + std::to_string(status) + ")";
}

std::string_view journalPriority(int status) {
  return status == kSizeUnknownStatus ? "<4>" : "<3>";
}

}  // namespace queldar::updater
