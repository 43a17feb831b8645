#include "updater/ExitNotice.h"

#include <charconv>

#include "updater/ExitStatus.h"

namespace queldar::updater {

namespace {

constexpr std::string_view kEllipsis = "...";

bool printable(unsigned char c) { return c >= 32 && c < 127; }

// The console's line without the blanks before it and the blanks and the
// full stop after it; the value in the middle stays as it was used.
NoticeReport withoutDecoration(NoticeReport report) {
  while (report.words.starts_with(' ')) report.words.remove_prefix(1);
  std::string_view& last =
      report.closing.empty() && report.value.empty() ? report.words : report.closing;
  while (last.ends_with(' ')) last.remove_suffix(1);
  if (last.ends_with('.')) last.remove_suffix(1);
  return report;
}

void appendOutcome(NoticeLine& line, int status, FilesState files, std::string_view tempPath) {
  const bool sizeUnknown = status == kSizeUnknownStatus;
  switch (files) {
    case FilesState::Untouched:
      line.append("nothing was changed");
      // A dry run gets as far as that.
      if (sizeUnknown) line.append("; the new entry would show size 0 for the files list");
      return;
    case FilesState::TemporaryWritten:
      line.append("the directory file is unchanged; the temporary file '");
      line.appendValue(tempPath);
      line.append("' is left");
      return;
    case FilesState::Replaced:
      line.append(sizeUnknown ? "the directory file was updated with size 0 for the files list"
                              : "the directory file was replaced");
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

void NoticeLine::put(char c) {
  // Room stays for the mark of a cut and the line end.
  if (full_ || size_ + kEllipsis.size() + 1 >= bytes_.size()) {
    full_ = true;
    return;
  }
  bytes_[size_++] = c;
}

void NoticeLine::append(std::string_view words) {
  constexpr std::string_view kHex = "0123456789ABCDEF";
  for (const char c : words) {
    const auto byte = static_cast<unsigned char>(c);
    if (printable(byte)) {
      put(c);
      continue;
    }
    for (const char escaped : {'\\', 'x', kHex[byte >> 4], kHex[byte & 0x0F]}) put(escaped);
  }
}

void NoticeLine::appendValue(std::string_view value) {
  append(value.substr(0, kNoticeValueLength));
  if (value.size() > kNoticeValueLength) append(kEllipsis);
}

void NoticeLine::appendNumber(std::int64_t number) {
  char digits[24];
  const auto done = std::to_chars(digits, digits + sizeof digits, number);
  append(std::string_view(digits, static_cast<std::size_t>(done.ptr - digits)));
}

void NoticeLine::end() {
  if (ended_) return;
  ended_ = true;
  if (full_) {
    for (const char c : kEllipsis) bytes_[size_++] = c;
  }
  bytes_[size_++] = '\n';
  full_ = true;
}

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
    appendOutcome(line, status, state.files, state.config.tempPath);
  }
  endNotice(line, status);
  return line;
}

NoticeLine noticeBeforeRun(bool journal, int status, std::string_view report) {
  NoticeLine line;
  beginNotice(line, journal, status);
  line.append(report);
  line.append("; ");
  appendOutcome(line, status, FilesState::Untouched, {});
  endNotice(line, status);
  return line;
}

std::string_view journalPriority(int status) {
  return status == kSizeUnknownStatus ? "<4>" : "<3>";
}

}  // namespace queldar::updater
