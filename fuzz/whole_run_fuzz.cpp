// A whole run on the in-memory DOS with fuzzed configuration, directory file
// and files list, and optionally one platform call failing. It never crashes,
// ends with one of its exit statuses and closes every file; the directory
// file is untouched or replaced by the complete new one. Without
// a fault, console and files are held byte for byte against a plain model of
// the copy and the new entry, and a dry run of the same board changes
// nothing and shows the change as a diff. The notice is one plain line.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <set>
#include <source_location>
#include <string>
#include <string_view>
#include <vector>

#include "fake/FakeDos.h"
#include "notice_text.h"
#include "reading_model.h"
#include "unified_diff.h"
#include "updater/RunSequence.h"

namespace {

using queldar::fake::CallKind;
using queldar::fake::FakeDos;
using queldar::fake::Persistence;
using queldar::platform::DosFailure;

const std::string kConfigPath = "C:\\QUELDAR.CFG";
const std::string kListPath = "C:\\LISTS\\ALLFILES.ZIP";
const std::string kDirectoryPath = "C:\\BBS\\FILES.DIR";
const std::string kTempPath = "C:\\BBS\\QVD$$$$$.$$0";

// Exit statuses: completed, ended by a message, completed without the files
// list's size, fatal report.
constexpr int kCompleted = 0;
constexpr int kEndedByMessage = 1;
constexpr int kCompletedWithoutSize = 2;
constexpr int kFatal = 255;

const std::string kBannerStart =
    "\r\nQUELDAR v1.35  ==  April 7, 1993\r\nThe Wendmark QVD Files List Entry Updater, by "
    "Corvane.\r\n";
const std::string kDoneText = "\b\b\b Done. \r\n \r\n \r\n";

// Names the check that failed before the fuzzer reports the crash.
void check(bool condition, std::source_location where = std::source_location::current()) {
  if (condition) return;
  std::fprintf(stderr, "check failed at %s:%u\n", where.file_name(), where.line());
  std::abort();
}

// Takes the text up to the next LF (or the rest) off the front of `input`.
std::string_view field(std::string_view& input) {
  const std::size_t end = input.find('\n');
  std::string_view value = input.substr(0, end);
  input.remove_prefix(end == std::string_view::npos ? input.size() : end + 1);
  return value;
}

std::uint8_t takeByte(std::string_view& input) {
  if (input.empty()) return 0;
  const auto b = static_cast<std::uint8_t>(input.front());
  input.remove_prefix(1);
  return b;
}

// A configuration line as the reader hands it out: the fields hold no line
// ends, and NULs are dropped.
std::string asRead(std::string_view text) {
  std::string out;
  for (char c : text)
    if (c != '\0') out += c;
  return out;
}

std::string fitted(std::string text, std::size_t width) {
  text.resize(width, ' ');
  return text;
}

bool startsWithName(const std::string& line, const std::string& name) {
  return !name.empty() && line.starts_with(name);
}

bool twoBlank(const std::string& line) { return line.starts_with("  "); }

// What a run without faults must do.
struct Model {
  std::string temporary;  // what the temporary file holds at the end
  std::string console;    // from the progress lines on
  bool completed = false;
};

Model modelRun(const std::string& directory, const std::string& listName, const std::string& suffix,
               const std::string& description, const std::string& lead, std::int32_t size) {
  Model m;
  const std::string path = kDirectoryPath;
  m.console = "\r\n\xFE Verifying " + path + " ...      " + " Done. \r\n" + "\xFE Creating a New " +
              path + " ...    ";
  auto generic = [](int code, int step) {
    return "\r\n\r\n Weird Error # " + std::to_string(code) + " at line " + std::to_string(step) +
           " has occurred... Program Aborted.\r\n\r\n";
  };
  const queldar::fuzz::Reading reading = queldar::fuzz::plainReading(directory);
  const auto& lines = reading.lines;
  const bool plain = lead == "NONE";
  int counter = 0, phase = 0;
  auto count = [&](int n) {
    counter += n;
    if (counter < 25) return;
    phase = phase % 4 + 1;
    m.console += std::string(3, '\b') + (phase == 1   ? " / "
                                         : phase == 2 ? " - "
                                         : phase == 3 ? " \\ "
                                                      : " | ");
    counter = 0;
  };
  // A directory file that cannot be copied without loss: lines behind a
  // Ctrl-Z, or Unix line ends in a line left out or in the line that sizes
  // the new ones.
  const std::string directoryMessage =
      "\r\n Error Opening QVD Directory '" + path + "'... Program Aborted.\r\n\r\n";
  auto lf = [](const std::string& line) { return line.find('\n') != std::string::npos; };
  std::string referenceLine;
  std::size_t i = 0;
  for (;;) {
    if (i == lines.size()) {
      if (reading.tooLong || reading.bytesAfterEndMark) return m.console += directoryMessage, m;
      break;
    }
    const std::string& current = lines[i++];
    referenceLine = current;
    if (plain) {
      if (!startsWithName(current, listName))
        m.temporary += current + "\r\n", count(1);
      else if (lf(current))
        return m.console += directoryMessage, m;
      continue;
    }
    if (twoBlank(current)) {
      if (i == lines.size()) {
        if (reading.bytesAfterEndMark) return m.console += directoryMessage, m;
        m.console += generic(reading.tooLong ? 5 : 62, 350);
        return m;
      }
      const std::string& following = lines[i++];
      if (!startsWithName(following, listName))
        m.temporary += current + "\r\n" + following + "\r\n", count(2);
      else if (lf(current) || lf(following))
        return m.console += directoryMessage, m;
      continue;
    }
    if (!startsWithName(current, listName))
      m.temporary += current + "\r\n", count(1);
    else if (lf(current))
      return m.console += directoryMessage, m;
  }
  if (lf(referenceLine)) return m.console += directoryMessage, m;
  const std::size_t reference = referenceLine.size();
  const std::string tooNarrow = generic(5, 380);
  if (!plain) {
    if (reference < 5) return m.console += tooNarrow, m;
    m.temporary += "  " + fitted(lead, reference - 5) + "  .\r\n";
  }
  if (reference < 36) return m.console += tooNarrow, m;
  m.temporary += listName;
  if (listName.size() > 14) return m.console += tooNarrow, m;
  m.temporary += std::string(14 - listName.size(), ' ');
  const std::string sizeText = " " + std::to_string(size);
  if (sizeText.size() > 7) return m.console += tooNarrow, m;
  m.temporary += std::string(7 - sizeText.size(), ' ') + sizeText + "  04-07-93  " +
                 fitted(description, reference - 36) + suffix + "\r\n";
  m.console += kDoneText;
  m.completed = true;
  return m;
}

// The failures the fuzzer may inject, by index.
DosFailure injectable(std::uint8_t index) {
  static const DosFailure failures[] = {
      {queldar::platform::AccessDenied, queldar::platform::AccessDenied},
      {queldar::platform::AccessDenied, queldar::platform::SharingViolation},
      {queldar::platform::AccessDenied, queldar::platform::LockViolation},
      {queldar::platform::FileNotFound, queldar::platform::FileNotFound},
      {queldar::platform::PathNotFound, queldar::platform::PathNotFound},
      {queldar::platform::TooManyOpenFiles, queldar::platform::TooManyOpenFiles},
      {queldar::platform::InvalidHandle, queldar::platform::InvalidHandle},
  };
  constexpr std::uint8_t kPlain = sizeof failures / sizeof failures[0];
  const std::uint8_t which = index % (kPlain + 13);
  if (which < kPlain) return failures[which];
  return FakeDos::criticalError(static_cast<std::uint16_t>(19 + which - kPlain));
}

// The same run, dry, on the same board: the exit status and the notice's
// report of the real run (which alone may fail at the replacement), no file
// made, changed or removed, and, for the directory file of the fixed path, a
// diff that, applied as patch --binary applies it, gives the bytes the real
// run wrote.
template <class Board>
void checkDryRun(const Board& board, int status, const FakeDos& real,
                 const std::string* directory) {
  if (real.console().find(" at line 460 has occurred") != std::string::npos) return;
  FakeDos dry;
  board(dry);
  std::vector<std::pair<std::string, std::string>> before;
  for (const std::string& file : dry.files()) before.emplace_back(file, dry.contents(file));
  check(queldar::updater::runUpdater(dry, "", queldar::updater::RunKind::DryRun) == status);
  check(queldar::reportOf(dry.errorOutput()) == queldar::reportOf(real.errorOutput()));
  for (const auto& call : dry.calls())
    check(call.kind != CallKind::Create && call.kind != CallKind::Write &&
          call.kind != CallKind::Replace);
  std::vector<std::pair<std::string, std::string>> after;
  for (const std::string& file : dry.files()) after.emplace_back(file, dry.contents(file));
  check(after == before);
  if (!directory || (status != kCompleted && status != kCompletedWithoutSize)) return;
  // As patch --binary applies it, the diff gives the bytes the run wrote.
  check(queldar::applyUnifiedDiff(*directory, dry.console()) == real.contents(kDirectoryPath));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  if (input.empty()) return 0;
  // Bit 0: plain mode; bit 1: the files list exists; bits 2-3: its size;
  // bit 4: one call fails; bit 5: the configuration file is raw bytes;
  // bit 6: an earlier run left its temporary file, longer than a block.
  const std::uint8_t shape = takeByte(input);
  const bool fault = shape & 0x10;
  const bool rawConfig = shape & 0x20;
  CallKind faultKind = CallKind::Open;
  std::size_t faultNth = 1;
  DosFailure failure{};
  Persistence persistence = Persistence::Once;
  bool shortWrite = false;
  if (fault) {
    const std::uint8_t kind = takeByte(input);
    faultKind = static_cast<CallKind>(kind % queldar::fake::kCallKindCount);
    faultNth = takeByte(input) % 64 + 1;
    const std::uint8_t how = takeByte(input);
    failure = injectable(how & 0x3F);
    persistence = how & 0x80 ? Persistence::FromThenOn : Persistence::Once;
    shortWrite = faultKind == CallKind::Write && (how & 0x40);
  }

  std::string config;
  std::string listName, suffix, description, lead;
  if (rawConfig) {
    config = std::string(field(input));
  } else {
    // Configuration lines that shape what is written; the paths stay fixed
    // so that the copy pass is reached. Line ends and Ctrl-Z would move the
    // lines, so the fields hold none.
    auto clean = [](std::string_view text) {
      std::string out;
      for (char c : text)
        if (c != '\r' && c != '\x1a') out += c;
      return out;
    };
    const std::string rawName = clean(field(input));
    const std::string rawSuffix = clean(field(input));
    const std::string rawDescription = clean(field(input));
    const std::string rawLead = (shape & 1) ? std::string("NONE") : clean(field(input));
    config = "C:\\LISTS\r\n" + rawName + "\r\n" + kDirectoryPath + "\r\n" + rawSuffix + "\r\n" +
             rawDescription + "\r\n" + rawLead + "\r\n";
    listName = asRead(rawName);
    suffix = asRead(rawSuffix);
    description = asRead(rawDescription);
    lead = asRead(rawLead);
  }
  const std::string directory(input);

  std::int32_t listSize = 0;
  switch ((shape >> 2) & 3) {
    case 0: listSize = shape; break;
    case 1: listSize = 999999; break;
    case 2: listSize = 1000000; break;
    case 3: listSize = 0; break;
  }

  auto board = [&](FakeDos& dos) {
    dos.addFile(kConfigPath, config);
    dos.addFile(kDirectoryPath, directory);
    dos.addDirectory("C:\\LISTS");
    if (shape & 0x40) dos.addFile(kTempPath, std::string(700, 'L') + "\r\n");
    if (shape & 2) dos.addFile(kListPath, std::string(static_cast<std::size_t>(listSize), 'z'));
  };
  FakeDos dos;
  board(dos);
  if (shortWrite) {
    if (persistence == Persistence::Once)
      dos.shortWrite(faultNth, 0);
    else
      for (std::size_t n = faultNth; n < faultNth + 4096; ++n) dos.shortWrite(n, 0);
  } else if (fault) {
    dos.failCall(faultKind, faultNth, failure, persistence);
  }

  const int status = queldar::updater::runUpdater(dos, "");
  check(status == kCompleted || status == kEndedByMessage || status == kCompletedWithoutSize ||
        status == kFatal);
  check(dos.openHandleCount() == 0);
  check(dos.pauses().empty() && dos.typeAheadDiscards().empty());

  const std::string& console = dos.console();
  check(console.starts_with(kBannerStart));
  if (status == kCompleted || status == kCompletedWithoutSize) check(console.ends_with(kDoneText));
  if (status == kEndedByMessage)
    check(console.ends_with("... Program Aborted.\r\n\r\n") ||
          console.ends_with(" Not Found/Invalid. \r\n\r\n"));
  if (status == kFatal) check(console.find(" of module QUELDAR  at address ") != std::string::npos);
  // Only the temporary file is ever made (wherever a raw configuration puts
  // it).
  for (const std::string& file : dos.files())
    check(file == kConfigPath || file == kDirectoryPath || file == kListPath ||
          file.ends_with("\\QVD$$$$$.$$0"));

  const bool directoryThere = dos.exists(kDirectoryPath);
  const bool temporaryThere = dos.exists(kTempPath);
  const bool untouched = directoryThere && dos.contents(kDirectoryPath) == directory;
  if (status == kCompleted || status == kCompletedWithoutSize) {
    // A raw configuration may name another directory file, whose temporary
    // file is not the one an earlier run left here.
    check(directoryThere && (!temporaryThere || (rawConfig && (shape & 0x40))));
  } else {
    check(untouched);
  }
  // Whatever the configuration holds, the notice is one plain line.
  check(status == kCompleted ? dos.errorOutput().empty()
                             : queldar::onePlainLine(dos.errorOutput()));
  if (!fault) checkDryRun(board, status, dos, rawConfig ? nullptr : &directory);

  // A name with a path in it may make the files list any file there is.
  if (rawConfig || listName.find_first_of("\\/") != std::string::npos) return 0;

  // The whole of the run's output, as the model has it. A files list that
  // was not measured gives size 0; after a fault, one that failed only at
  // its close still has its size.
  const std::size_t afterBanner = [&] {
    std::size_t at = 0;
    for (int i = 0; i < 4; ++i) at = console.find("\r\n", at) + 2;
    return at;
  }();
  const std::string listMessage =
      "\r\n Error Opening Archived File List 'C:\\LISTS\\" + listName + "'... Continuing.\r\n\r\n";
  const bool listFailed = console.compare(afterBanner, listMessage.size(), listMessage) == 0;
  const Model model =
      modelRun(directory, listName, suffix, description, lead, listFailed ? 0 : listSize);
  const Model measured = modelRun(directory, listName, suffix, description, lead, listSize);
  auto isNew = [&](const std::string& text) {
    return text == model.temporary || (fault && listFailed && text == measured.temporary);
  };
  if (status == kCompleted || status == kCompletedWithoutSize)
    check(isNew(dos.contents(kDirectoryPath)));
  if (fault) return 0;
  check(status ==
        (model.completed ? (listFailed ? kCompletedWithoutSize : kCompleted) : kEndedByMessage));
  check(console.substr(afterBanner + (listFailed ? listMessage.size() : 0)) == model.console);
  if (!model.completed) {
    check(untouched && dos.contents(kTempPath) == model.temporary);
  }
  return 0;
}
