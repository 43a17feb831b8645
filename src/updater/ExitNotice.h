// The line on standard error that tells the operator why a run did not end
// normally, in the form Unix tools use, so that cron mails it and the
// journal files it by priority. The console report stays as it is.
//
// The notice is always one line of printable ASCII, whatever the names and
// configuration lines in it hold, so that no value can steer a terminal or
// pass for another line of the journal. It takes no memory, so that it can
// also tell of memory that ran out.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

#include "updater/NoticeCause.h"
#include "updater/RunState.h"

namespace queldar::updater {

// A value longer than this is cut in the notice, and "..." marks the cut.
inline constexpr std::size_t kNoticeValueLength = 200;

// One line of text in room of its own. Every byte that is not printable
// ASCII goes in as \xHH, so that nothing appended can end the line or
// reach a terminal as a control.
class NoticeLine {
 public:
  // The program's own words.
  void append(std::string_view words);
  // A value from outside the program (a name, a path, a configuration line),
  // cut after kNoticeValueLength bytes.
  void appendValue(std::string_view value);
  void appendNumber(std::int64_t number);
  // The line end: the line is complete.
  void end();

  std::string_view text() const { return {bytes_.data(), size_}; }
  std::span<const std::uint8_t> bytes() const {
    return {reinterpret_cast<const std::uint8_t*>(bytes_.data()), size_};
  }

 private:
  void put(char c);

  // Room for the longest notice: four values of 200 bytes, each byte of
  // them four characters long, and the words between them.
  std::array<char, 8192> bytes_{};
  std::size_t size_ = 0;
  bool full_ = false;
  bool ended_ = false;
};

// What a notice repeats of the console: the failure message's words and the
// value it shows, or the fatal report's line.
struct NoticeReport {
  std::string_view words;
  std::string_view value;
  std::string_view closing;
};

// "queldar: NAME: REPORT[: CAUSE]; OUTCOME (exit N)", with the journal's
// priority first where standard error is the journal. The report is the
// console's line without the blanks and the full stop around it; the
// outcome says what became of the files, from the state they are in.
NoticeLine exitNotice(bool journal, int status, const NoticeReport& report,
                      const NoticeCause& cause, const RunState& state);

// The notice of a run that ends before it has a configuration file's name
// or a console: "queldar: REPORT; nothing was changed (exit N)".
NoticeLine noticeBeforeRun(bool journal, int status, std::string_view report);

// The journal's priority prefix for the notice of a run with this status:
// error, or warning for a directory that was updated all the same.
std::string_view journalPriority(int status);

}  // namespace queldar::updater
