// Every platform call of a realistic successful run, failed in turn with each
// failure that call can meet: the run never crashes, reports the failure with
// the message of the step the call belongs to, ends with the status that goes
// with it, closes every file, and never loses or damages the directory file.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "documented_failure_codes.h"
#include "fake/FakeDos.h"
#include "sweep_scene.h"
#include "updater/RunSequence.h"

namespace queldar::sweep {
namespace {

using channels::DosCall;
using fake::Call;
using fake::CallKind;
using fake::FakeDos;
using fake::Persistence;
using platform::DosFailure;

// Exit statuses of the program: a completed run, one that ended after a
// failure message, one that completed after the files list could not be
// measured, and the fatal report.
constexpr int kCompleted = 0;
constexpr int kEndedByMessage = 1;
constexpr int kCompletedWithoutSize = 2;
constexpr int kFatal = 255;

struct Injection {
  std::string name;
  DosFailure failure;
  bool diskFull = false;
  // A replace: the half that refuses.
  platform::ReplacementHalf half = platform::ReplacementHalf::Removal;
};

Injection plain(const std::string& name, std::uint16_t code, std::uint16_t extended) {
  return {name, DosFailure{code, extended}};
}

std::vector<Injection> criticalClasses() {
  std::vector<Injection> out;
  for (std::uint16_t extended = platform::WriteProtected; extended <= platform::GeneralFailure;
       ++extended)
    out.push_back(
        {"critical error class " + std::to_string(extended), FakeDos::criticalError(extended)});
  return out;
}

// The failures each kind of call can meet.
std::vector<Injection> injectionsFor(const Call& call) {
  const Injection access = plain("access refused", platform::AccessDenied, platform::AccessDenied);
  const Injection sharing =
      plain("sharing violation", platform::AccessDenied, platform::SharingViolation);
  const Injection lock = plain("lock violation", platform::AccessDenied, platform::LockViolation);
  const Injection missingFile =
      plain("missing file", platform::FileNotFound, platform::FileNotFound);
  const Injection missingPath =
      plain("missing directory", platform::PathNotFound, platform::PathNotFound);
  const Injection noHandle =
      plain("no free handle", platform::TooManyOpenFiles, platform::TooManyOpenFiles);

  std::vector<Injection> out;
  switch (call.kind) {
    case CallKind::Open: out = {access, sharing, lock, missingFile, missingPath, noHandle}; break;
    case CallKind::Create:
      out = {access,   sharing,
             lock,     missingPath,
             noHandle, plain("directory full", platform::AccessDenied, platform::CannotMakeEntry)};
      break;
    case CallKind::Close:
    case CallKind::Read:
    case CallKind::Seek: out = {access, sharing, lock}; break;
    case CallKind::Write:
      out = {access, sharing, lock};
      if (call.bytes > 0) out.push_back({"disk full", {}, true});
      break;
    case CallKind::Replace:
      // Each refusal in either half: the removal's as a delete meets it, the
      // move's as a rename does.
      for (const platform::ReplacementHalf half :
           {platform::ReplacementHalf::Removal, platform::ReplacementHalf::Move}) {
        for (Injection i : {access, sharing, lock, missingFile, missingPath,
                            plain("other drive", platform::NotSameDevice, platform::NotSameDevice),
                            plain("name taken", platform::FileExists, platform::FileExists)}) {
          i.name = (half == platform::ReplacementHalf::Removal ? "removal: " : "move: ") + i.name;
          i.half = half;
          out.push_back(i);
        }
      }
      break;
    case CallKind::FindFirst:
      out = {missingFile, missingPath,
             plain("no match", platform::NoMoreFiles, platform::NoMoreFiles)};
      break;
    case CallKind::FindNext: out = {access}; break;
    case CallKind::CurrentDirectory:
      out = {plain("invalid drive", platform::InvalidDrive, platform::InvalidDrive)};
      break;
  }
  for (const Injection& critical : criticalClasses()) out.push_back(critical);
  // The same answer the call got anyway is no fault.
  std::erase_if(out, [&](const Injection& i) {
    return call.failed && !i.diskFull && i.failure == call.failure;
  });
  return out;
}

// The DOS call of the mapping that a platform call is.
DosCall dosCallOf(const Call& call) {
  switch (call.kind) {
    case CallKind::Open:
      return (call.mode & 0x07) != platform::ReadAccess ? DosCall::OpenOutput : DosCall::OpenInput;
    case CallKind::Create: return DosCall::Create;
    case CallKind::Seek: return DosCall::Seek;
    case CallKind::Replace:
      return call.half == platform::ReplacementHalf::Removal ? DosCall::Remove : DosCall::Rename;
    case CallKind::FindFirst:
    case CallKind::FindNext: return DosCall::Search;
    case CallKind::Close:
    case CallKind::Read:
    case CallKind::Write:
    case CallKind::CurrentDirectory: break;  // its refusals are the name rules' 68
  }
  return DosCall::Transfer;
}

// The documented code; a failure that is not documented is no code a run
// can show, so every check of it fails.
int documentedCode(Call call, const DosFailure& f, platform::ReplacementHalf half) {
  call.half = half;
  return documented::failureCode(dosCallOf(call), f).value_or(-1);
}

// The failure code the program must see for the injection, or none when the
// call's failure ends nothing (a search that finds no further match). `step`
// is the call's step; `created` tells whether the run made the temporary
// file before the call.
std::optional<int> expectedCode(const Call& call, const Injection& injection, int step,
                                bool created) {
  if (injection.diskFull) return 61;
  const DosFailure& f = injection.failure;
  if (call.kind == CallKind::CurrentDirectory) return 68;
  if (call.kind == CallKind::Open && step == 100 && call.path == kDirectoryPath) {
    // Before the temporary file is replaced, the directory file is looked
    // for: only its absence stops the run there.
    if (f.code == platform::FileNotFound && !f.critical()) return 58;
    return std::nullopt;
  }
  if (f.critical()) return documentedCode(call, f, injection.half);
  switch (call.kind) {
    case CallKind::Open: {
      const bool output = (call.mode & 0x07) != platform::ReadAccess;
      if (f.code != platform::FileNotFound) return documentedCode(call, f, injection.half);
      // No temporary file left behind is nothing to keep; a missing output
      // file is made, but not a second time when it vanishes between its
      // making and its opening.
      if (call.path == kTempPath && !output) return std::nullopt;
      if (output)
        return created ? std::optional<int>(documentedCode(call, f, injection.half)) : std::nullopt;
      return documentedCode(call, f, injection.half);
    }
    case CallKind::Create:
    case CallKind::Close:
    case CallKind::Read:
    case CallKind::Write:
    case CallKind::Seek:
    case CallKind::FindFirst:
    case CallKind::Replace: return documentedCode(call, f, injection.half);
    case CallKind::FindNext: return std::nullopt;
    case CallKind::CurrentDirectory: return 68;
  }
  return std::nullopt;
}

const char* codeText(int code) {
  static const std::map<int, const char*> texts = {
      {25, "Device fault"},       {57, "Device I/O error"},       {61, "Disk full"},
      {68, "Device unavailable"}, {70, "Permission denied"},      {71, "Disk not ready"},
      {72, "Disk-media error"},   {75, "Path/File access error"},
  };
  const auto it = texts.find(code);
  return it == texts.end() ? "?" : it->second;
}

std::string messageFor(int step, int code) {
  switch (step) {
    case 50: return "\r\n Configuration File QUELDAR.CFG Not Found/Invalid. \r\n\r\n";
    case 100:
      return "\r\n Error Opening Temporary File '" + kTempPath + "'... Program Aborted.\r\n\r\n";
    case 320:
      return "\r\n Error Opening Archived File List '" + kListPath + "'... Continuing.\r\n\r\n";
    case 335:
      return "\r\n Error Opening QVD Directory '" + kDirectoryPath +
             "'... Program Aborted.\r\n\r\n";
    case 340:
    case 360:
    case 365:
    case 390:
      return "\r\n\r\n Error Writing Temporary File '" + kTempPath +
             "' (Disk Full)... Program Aborted.\r\n\r\n";
    default:
      return "\r\n\r\n Weird Error # " + std::to_string(code) + " at line " + std::to_string(step) +
             " has occurred... Program Aborted.\r\n\r\n";
  }
}

std::string lastOf(const std::string& text, std::size_t n) {
  return text.substr(text.size() > n ? text.size() - n : 0);
}

bool isFatalReport(const std::string& text, int code) {
  const std::string head =
      std::string("\r\n") + codeText(code) + " in line 9999 of module QUELDAR  at address ";
  if (text.size() != head.size() + 9 + 2 || !text.starts_with(head) || !text.ends_with("\r\n"))
    return false;
  const std::string address = text.substr(head.size(), 9);
  for (std::size_t i = 0; i < 9; ++i) {
    const char c = address[i];
    if (i == 4 ? c != ':' : !((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'))) return false;
  }
  return true;
}

// What a rerun must end with.
struct Outcome {
  int status = kCompleted;
  std::string console;  // exact, when `exactConsole`
  bool exactConsole = false;
  std::string lastMessage;  // otherwise: the console ends with it
  enum class Files { Original, New } files = Files::New;
  std::int32_t newSize = kListSize;
};

// The mode, and the step of the new entry in which a block of the temporary
// file fills.
struct SweepCase {
  bool leadMode;
  int entryStep;
  bool leftoverTemp = false;  // an earlier failed run left its temporary file
};

// A scene in which every step that does input or output makes a platform
// call somewhere, so that each of them is swept.
Scene sceneFor(const SweepCase& c) {
  for (std::size_t width = 30;; ++width) {
    Scene scene(c.leadMode, width, c.entryStep);
    const std::vector<int> reads = scene.readSteps();
    const bool followingRead = !c.leadMode || std::ranges::find(reads, 350) != reads.end();
    if (followingRead || width > 600) return scene;
  }
}

class FaultSweep : public ::testing::TestWithParam<SweepCase> {
 protected:
  void SetUp() override {
    scene_.emplace(sceneFor(GetParam()));
    FakeDos dos;
    scene_->install(dos, GetParam().leftoverTemp);
    ASSERT_EQ(updater::runUpdater(dos, ""), kCompleted) << dos.console();
    // Made once: a check asks for them many times.
    newDirectory_ = scene_->newDirectory(kListSize);
    newDirectoryWithoutSize_ = scene_->newDirectory(0);
    ASSERT_EQ(dos.contents(kDirectoryPath), newDirectory_);
    ASSERT_FALSE(dos.exists(kTempPath));
    baseline_ = dos.calls();
    console_ = dos.console();
    std::string mismatch;
    steps_ = stepsOfCalls(*scene_, baseline_, &mismatch);
    ASSERT_EQ(mismatch, "");
    std::set<int> swept(steps_.begin(), steps_.end());
    std::set<int> wanted = {50, 60, 100, 320, 335, 365, 450, 460, GetParam().entryStep};
    if (GetParam().leadMode)
      wanted.insert({350, 360});
    else
      wanted.insert(340);
    for (const int step : wanted) ASSERT_TRUE(swept.contains(step)) << "no call at step " << step;
    // The run is what it should be: the glyph turns, files list measured.
    ASSERT_GE(scene_->glyphTurns(), 10);
    ASSERT_EQ(std::count(console_.begin(), console_.end(), '\b'), 3 * (scene_->glyphTurns() + 1));
  }

  Outcome expectedOnce(std::size_t index, const Injection& injection, bool created) const {
    const std::optional<int> code =
        expectedCode(baseline_[index], injection, steps_[index], created);
    if (!code) {
      Outcome out;
      out.exactConsole = true;
      out.console = console_;
      return out;
    }
    return expectedFor(index, *code);
  }

  // What a failure of the call with this code must end with.
  Outcome expectedFor(std::size_t index, int code) const {
    const Call& call = baseline_[index];
    const int step = steps_[index];
    Outcome out;
    const std::string message = messageFor(step, code);
    if (step == 320) {
      out.status = kCompletedWithoutSize;
      out.exactConsole = true;
      const std::size_t progress = console_.find("\r\n\xFE Verifying");
      out.console = console_.substr(0, progress) + message + console_.substr(progress);
      // A failed close comes after the size is known.
      out.newSize = call.kind == CallKind::Close ? kListSize : 0;
      return out;
    }
    out.status = kEndedByMessage;
    out.lastMessage = message;
    out.files = Outcome::Files::Original;
    return out;
  }

  // The notice on standard error: one line for a run that did not end
  // normally, repeating the report the console shows last (and, after a
  // colon, its cause) and telling what became of the files as the disk has
  // them.
  template <class Problem>
  static void checkNotice(const FakeDos& dos, int status, bool untouched, bool replaced,
                          Problem problem) {
    const std::string& notice = dos.errorOutput();
    if (status == kCompleted) {
      if (!notice.empty()) problem("a notice after a normal end: " + notice);
      return;
    }
    const std::string start = "queldar: QUELDAR.CFG: ";
    const std::string end = " (exit " + std::to_string(status) + ")\n";
    std::size_t outcomeAt = notice.find("; nothing was changed");
    if (outcomeAt == std::string::npos) outcomeAt = notice.find("; the directory file ");
    if (!notice.starts_with(start) || !notice.ends_with(end) ||
        notice.find('\n') != notice.size() - 1 || outcomeAt == std::string::npos) {
      problem("notice \"" + notice + "\"");
      return;
    }
    // The messages hold no colon with a blank after it.
    const std::string reported = notice.substr(start.size(), outcomeAt - start.size());
    const std::string report = reported.substr(0, reported.find(": "));
    if (dos.console().find(report) == std::string::npos)
      problem("the notice's report \"" + report + "\" is not on the console");
    const std::string outcome =
        notice.substr(outcomeAt + 2, notice.size() - end.size() - outcomeAt - 2);
    const bool told =
        untouched ? outcome == "nothing was changed" ||
                        outcome.starts_with("the directory file is unchanged; ")
        : replaced ? outcome == "the directory file was replaced" ||
                         outcome == "the directory file was updated with size 0 for the files list"
                   : false;
    if (!told) problem("the notice says \"" + outcome + "\"");
    if (outcome.ends_with("is left") && !dos.exists(kTempPath))
      problem("the notice names a temporary file that is not there");
  }

  // Checks one rerun; answers what did not hold.
  std::string check(const FakeDos& dos, int status, std::size_t index, const Outcome& expected,
                    bool persistent, const std::optional<std::string>& firstMessage,
                    int fatalCode) const {
    std::string problems;
    auto problem = [&](const std::string& what) { problems += what + "; "; };
    const auto& calls = dos.calls();
    // The fault hit the call it was meant for.
    const bool hit = calls.size() > index && calls[index].kind == baseline_[index].kind &&
                     (calls[index].failed || calls[index].done < calls[index].bytes);
    if (!hit) problem("the injected call did not fail");
    for (std::size_t i = 0; i < index && i < calls.size(); ++i)
      if (calls[i].kind != baseline_[i].kind || calls[i].path != baseline_[i].path) {
        problem("the calls before the fault differ");
        break;
      }
    if (dos.openHandleCount() != 0) problem("a file was left open");
    if (!dos.pauses().empty()) problem("the run paused");

    const std::string& console = dos.console();
    if (persistent && firstMessage) {
      // The first failure is reported by its step. After it comes nothing
      // or, while the files are closed, the fatal report; only the files
      // list message lets the run go on to whatever else may fail.
      const std::size_t at = console.find(*firstMessage);
      if (at == std::string::npos || !console_.starts_with(console.substr(0, at))) {
        problem("the first failure's message is not where it belongs");
      } else if (*firstMessage != messageFor(320, 0)) {
        const std::string tail = console.substr(at + firstMessage->size());
        const bool ended = status == kEndedByMessage && tail.empty();
        const bool fatal = status == kFatal && isFatalReport(tail, fatalCode);
        if (!ended && !fatal)
          problem("after the message came \"" + tail + "\" with status " + std::to_string(status));
      }
    } else if (!persistent) {
      if (status != expected.status)
        problem("status " + std::to_string(status) + " instead of " +
                std::to_string(expected.status));
      if (expected.exactConsole) {
        if (console != expected.console) problem("console ends \"" + lastOf(console, 300) + "\"");
      } else {
        const std::string before = console.substr(
            0, console.size() - std::min(console.size(), expected.lastMessage.size()));
        if (!console.ends_with(expected.lastMessage))
          problem("console ends \"" + lastOf(console, 200) + "\" instead of \"" +
                  expected.lastMessage + "\"");
        else if (!console_.starts_with(before))
          problem("the console before the message is not the run's own output");
      }
    }

    // The directory file: untouched, or replaced by the complete new one.
    const bool dirThere = dos.exists(kDirectoryPath);
    const std::string dir = dos.contents(kDirectoryPath);
    const std::string original = scene_->directory();
    const bool sizeLost = console.find(messageFor(320, 0)) != std::string::npos;
    auto isNew = [&](const std::string& text) {
      return text == newDirectory_ || (sizeLost && text == newDirectoryWithoutSize_);
    };
    const bool untouched = dirThere && dir == original;
    const bool replaced = dirThere && isNew(dir) && !dos.exists(kTempPath);
    if (!untouched && !replaced) problem("the directory file was lost or damaged");
    checkNotice(dos, status, untouched, replaced, problem);
    ++directoryOutcomes_[untouched ? "old" : replaced ? "new" : "lost"];
    if (!persistent) {
      using Files = Outcome::Files;
      if (expected.files == Files::Original && !untouched) problem("the directory file changed");
      if (expected.files == Files::New &&
          !(dirThere && dir == (expected.newSize == 0 ? newDirectoryWithoutSize_ : newDirectory_)))
        problem("the new directory is not the one expected");
      // Once the copy has begun, the temporary file holds what the run wrote
      // to it and nothing of what an earlier run left there.
      const std::string temporary = dos.contents(kTempPath);
      if (expected.files == Files::Original && steps_[index] >= 320 &&
          !(dos.exists(kTempPath) && newDirectory_.starts_with(temporary)))
        problem("the temporary file holds \"" + lastOf(temporary, 80) + "\"");
    }
    const std::set<std::string> allowed = {kConfigPath, kListPath, kDirectoryPath, kTempPath};
    for (const std::string& file : dos.files())
      if (!allowed.contains(file)) problem("stray file " + file);
    return problems;
  }

  std::optional<Scene> scene_;
  std::string newDirectory_;
  std::string newDirectoryWithoutSize_;
  mutable std::map<std::string, std::size_t> directoryOutcomes_;
  std::vector<Call> baseline_;
  std::vector<int> steps_;
  std::string console_;
};

TEST_P(FaultSweep, EveryCallFailingIsReportedByItsStepAndKeepsTheDirectory) {
  std::size_t injected = 0;
  std::vector<std::string> failures;
  std::map<CallKind, std::size_t> nthOf;
  std::map<int, std::size_t> statuses;
  bool created = false;
  for (std::size_t index = 0; index < baseline_.size(); ++index) {
    const Call& call = baseline_[index];
    const std::size_t nth = ++nthOf[call.kind];
    for (const Injection& injection : injectionsFor(call)) {
      for (const Persistence persistence : {Persistence::Once, Persistence::FromThenOn}) {
        FakeDos dos;
        scene_->install(dos, GetParam().leftoverTemp);
        if (injection.diskFull) {
          if (persistence == Persistence::Once) {
            dos.shortWrite(nth, call.bytes / 2);
          } else {
            for (std::size_t n = nth; n < nth + baseline_.size(); ++n) dos.shortWrite(n, 0);
          }
        } else if (call.kind == CallKind::Replace) {
          dos.failReplace(nth, injection.half, injection.failure, persistence);
        } else {
          dos.failCall(call.kind, nth, injection.failure, persistence);
        }
        const int status = updater::runUpdater(dos, "");
        ++injected;
        ++statuses[status];
        const Outcome expected = expectedOnce(index, injection, created);
        const std::optional<int> code = expectedCode(call, injection, steps_[index], created);
        std::optional<std::string> first;
        if (code) first = messageFor(steps_[index], *code);
        const std::string problems =
            check(dos, status, index, expected, persistence == Persistence::FromThenOn, first,
                  code.value_or(0));
        if (!problems.empty())
          failures.push_back(
              "call " + std::to_string(index) + " (kind " +
              std::to_string(static_cast<int>(call.kind)) + " #" + std::to_string(nth) + " " +
              call.path + ", step " + std::to_string(steps_[index]) + "), " + injection.name +
              (persistence == Persistence::Once ? " once" : " from then on") + ": " + problems);
      }
    }
    if (call.kind == CallKind::Create) created = true;
  }
  std::printf("[ sweep    ] %s mode%s: %zu calls swept, %zu failures injected, %zu did not hold\n",
              GetParam().leadMode ? "lead-line" : "plain",
              GetParam().leftoverTemp ? " over a leftover temporary file" : "", baseline_.size(),
              injected, failures.size());
  std::printf(
      "[ sweep    ] exit statuses: %zu completed, %zu after a message, %zu without size, "
      "%zu fatal\n",
      statuses[kCompleted], statuses[kEndedByMessage], statuses[kCompletedWithoutSize],
      statuses[kFatal]);
  std::printf("[ sweep    ] directory file left:");
  for (const auto& [outcome, count] : directoryOutcomes_)
    std::printf(" %zu %s;", count, outcome.c_str());
  std::printf("\n");
  for (std::size_t i = 0; i < failures.size() && i < 30; ++i) ADD_FAILURE() << failures[i];
  EXPECT_TRUE(failures.empty()) << failures.size() << " of " << injected << " did not hold";
  if (failures.empty()) std::printf("[ sweep    ] all held\n");
}

// Memory that runs out just before any call of the run, in whatever
// operation was to make it, is Out of memory (7) told by the step of that
// call; every file is closed and the directory file is kept.
TEST_P(FaultSweep, MemoryRunningOutBeforeEveryCallIsCodeSevenByItsStep) {
  std::vector<std::string> failures;
  std::map<CallKind, std::size_t> nthOf;
  std::map<int, std::size_t> statuses;
  for (std::size_t index = 0; index < baseline_.size(); ++index) {
    const Call& call = baseline_[index];
    const std::size_t nth = ++nthOf[call.kind];
    const int step = steps_[index];
    // Nothing is allocated to close a file.
    if (call.kind == CallKind::Close) continue;
    FakeDos dos;
    scene_->install(dos, GetParam().leftoverTemp);
    dos.throwOutOfMemory(call.kind, nth);
    const int status = updater::runUpdater(dos, "");
    ++statuses[status];
    std::string problems;
    const std::string message = messageFor(step, 7);
    const std::string& console = dos.console();
    const std::size_t at = console.find(message);
    if (at == std::string::npos || !console_.starts_with(console.substr(0, at)))
      problems += "no message of step " + std::to_string(step) + " with code 7 where it belongs; ";
    // Only the files list message lets the run go on.
    const int wanted = step == 320 ? kCompletedWithoutSize : kEndedByMessage;
    if (status != wanted && !(step == 320 && status == kEndedByMessage))
      problems += "status " + std::to_string(status) + "; ";
    if (dos.openHandleCount() != 0) problems += "a file was left open; ";
    const bool untouched = dos.contents(kDirectoryPath) == scene_->directory();
    const bool replaced = dos.contents(kDirectoryPath) == newDirectoryWithoutSize_;
    checkNotice(dos, status, untouched, replaced && dos.exists(kDirectoryPath),
                [&](const std::string& what) { problems += what + "; "; });
    if (!(untouched || (status == kCompletedWithoutSize && replaced)))
      problems += "the directory file changed; ";
    if (!problems.empty())
      failures.push_back("call " + std::to_string(index) + " (kind " +
                         std::to_string(static_cast<int>(call.kind)) + " #" + std::to_string(nth) +
                         " " + call.path + ", step " + std::to_string(step) + "): " + problems);
  }
  std::printf("[ memory   ] %zu calls: %zu after a message, %zu without size\n", baseline_.size(),
              statuses[kEndedByMessage], statuses[kCompletedWithoutSize]);
  for (std::size_t i = 0; i < failures.size() && i < 30; ++i) ADD_FAILURE() << failures[i];
  EXPECT_TRUE(failures.empty()) << failures.size() << " of " << baseline_.size() << " did not hold";
}

INSTANTIATE_TEST_SUITE_P(BothModes, FaultSweep,
                         ::testing::Values(SweepCase{false, 380}, SweepCase{false, 390},
                                           SweepCase{true, 380}, SweepCase{true, 390},
                                           SweepCase{false, 390, true}, SweepCase{true, 380, true}),
                         [](const auto& info) {
                           return std::string(info.param.leadMode ? "LeadLine" : "Plain") +
                                  "ModeBlockAt" + std::to_string(info.param.entryStep) +
                                  (info.param.leftoverTemp ? "OverLeftoverTemporary" : "");
                         });

}  // namespace
}  // namespace queldar::sweep
