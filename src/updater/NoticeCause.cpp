/*
 * Explains a failed step in the operator's words, in three stages that share the facts kept in
 * RunState. lookIntoFailure asks the channels for what the host knows, such as the path it looked
 * at or a command that sets things right, and notes it in the facts. noticeCause reads the step,
 * the code and those facts and picks one cause, and describeCause appends that cause's words to a
 * NoticeLine. The facts have to be gathered before the cause is chosen, and the state has to
 * outlive the cause, which holds views of its commands and looked-at path.
 */
#include "updater/NoticeCause.h"

#include <cstdio>
#include <string>
#include <type_traits>

#include "updater/NewEntry.h"
#include "updater/NoticeLine.h"

namespace queldar::updater {

using channels::ErrorCode;

namespace {

// A DOS name that does not begin at a drive's root is taken from the
// current folder.
bool relativeName(std::string_view name) {
  // A drive letter alone does not make a name absolute: "C:LIST.TXT" is taken from that drive's
  // current folder, "C:\LIST.TXT" is not. The prefix is cut from the local view only. An empty
  // name, or one with nothing after the colon, counts as relative.
  if (name.size() >= 2 && name[1] == ':') name.remove_prefix(2);
  return !name.starts_with('\\');
}

// The name a failed step opened, for a failure about a missing file.
const std::string* openedName(Step step, const UpdaterConfig& config) {
  // The answer points into the configuration and is good only as long as that is. Null means the
  // step opened no file by name, which the callers test before using it.
  switch (step) {
    case Step::ConfigurationFile: return &config.configFileName;
    case Step::TemporaryFile: return &config.tempPath;
    case Step::FilesList: return &config.listPath;
    case Step::DirectoryLine: return &config.directoryPath;
    default: return nullptr;
  }
}

// These are the two codes for which openCause builds a cause with a looked-at path, and
// lookIntoFailure asks for the host's path only when one of them came. A code added in one place
// needs adding in the other.
bool missing(ErrorCode code) {
  return code == ErrorCode::FileNotFound || code == ErrorCode::PathNotFound;
}

// What a refused open of a file says in the operator's words.
NoticeCause openCause(const StepFailure& failure, const RunState& state) {
  const ErrorCode code = failure.code;
  const std::string* name = openedName(failure.step, state.config);
  // The path stays in the state and only a view of it goes into the cause. It is empty when the
  // host gave none, and the notice then leaves out that part.
  std::optional<std::string_view> lookedAt;
  if (state.facts.lookedAt) lookedAt = *state.facts.lookedAt;
  // A step without an opened name has a null pointer here and counts as not relative, so no advice
  // about the current folder is given.
  const bool relative = name && relativeName(*name);
  switch (code) {
    case ErrorCode::FileNotFound: return cause::NoSuchFile{lookedAt, relative};
    case ErrorCode::PathNotFound: return cause::NoSuchFolder{lookedAt, relative};
    case ErrorCode::DeviceUnavailable: return cause::NoSuchDrive{};
    case ErrorCode::BadFileName: return cause::NotADosName{};
    case ErrorCode::PermissionDenied: return cause::HeldElsewhere{};
    // A code without words of its own is kept as it is, and describeCause shows its number and
    // text.
    default: return cause::Code{code};
  }
}

// Puts the question writeNewEntry asked to entryRefusal once more, to learn which of the refusals
// it was. The answer is still the same after the failure, because the only part of the
// configuration writeNewEntry changes is the description, which entryRefusal does not read.
NoticeCause entryCause(const RunState& state) {
  const UpdaterConfig& config = state.config;
  const int length = state.referenceLength;
  switch (entryRefusal(config, length, state.filesListSize)) {
    case EntryRefusal::None: return cause::None{};
    case EntryRefusal::LineTooShortForLeadLine:
      return cause::LastLineTooShort{config.directoryPath, length, kShortestLeadLineReference,
                                     true};
    case EntryRefusal::LineTooShort:
      return cause::LastLineTooShort{config.directoryPath, length, kShortestEntryLineReference,
                                     false};
    case EntryRefusal::NameTooLong: return cause::ListNameTooLong{config.listName};
    case EntryRefusal::SizeTooLarge: return cause::FilesListTooLarge{state.filesListSize};
  }
  // Reached only by a value outside the enumeration. The switch has no default, so a compiler can
  // point out a refusal that was given no case.
  return cause::None{};
}

// The file an access refusal was about, what the run wanted it for, and
// what the notice calls it; none for a failure the host's rules cannot
// explain. A sharing conflict needs no explaining but for the temporary file,
// which only another run holds.
struct RefusedFile {
  // Points into the configuration, so the struct must not outlive it.
  const std::string* path;
  // In refusedFile, Write goes with the temporary file alone. lookIntoFailure and refusedByHost
  // both rely on this when they decide whether removing the file may be offered.
  platform::FileUse use;
  std::string_view words;
};

std::optional<RefusedFile> refusedFile(const StepFailure& failure, const UpdaterConfig& config) {
  // A held file passes the test below only at the temporary file's step. For the other files that
  // a step opens, openCause turns the same code into HeldElsewhere, which needs no rule from the
  // host.
  const bool held = failure.code == ErrorCode::PermissionDenied;
  if (failure.code != ErrorCode::PathFileAccessError &&
      !(held && failure.step == Step::TemporaryFile))
    return std::nullopt;
  using platform::FileUse;
  // The directory file appears twice, with different uses: DirectoryLine reads it, while
  // Replacement takes its name away. A step that is not listed has no file to explain, and neither
  // a rule nor a command is then looked up for it.
  switch (failure.step) {
    case Step::TemporaryFile:
      return RefusedFile{&config.tempPath, FileUse::Write, "the temporary file"};
    case Step::ConfigurationFile:
      return RefusedFile{&config.configFileName, FileUse::Configuration, "the configuration file"};
    case Step::FilesList: return RefusedFile{&config.listPath, FileUse::Read, "the files list"};
    case Step::DirectoryLine:
      return RefusedFile{&config.directoryPath, FileUse::Read, "the directory file"};
    case Step::Replacement:
      return RefusedFile{&config.directoryPath, FileUse::Remove, "the directory file"};
    default: return std::nullopt;
  }
}

// A refusal that removing the file sets right: what stands under the
// temporary file's name is no file the run can write.
bool removalFixes(const platform::RefusalReason& reason) {
  // lookIntoFailure uses this list to ask for the removal command, and describeRefusal uses it to
  // say "remove it". Sharing one list keeps the words and the command in agreement. ReadOnly is
  // left out because it has a fix of its own, making the file writable.
  return std::holds_alternative<platform::refusal::Link>(reason) ||
         std::holds_alternative<platform::refusal::NotAFile>(reason) ||
         std::holds_alternative<platform::refusal::SeveralNames>(reason) ||
         std::holds_alternative<platform::refusal::OtherOwner>(reason);
}

// The host's command that sets right a refusal by a rule of a host with
// owners, and the DOS path it is done on: the refused file's, or that of the
// link whose folder others may write. None where the fix is no one command.
struct OwnersFix {
  platform::HostCommand command;
  // Points either into the refusal reason or at the path handed to ownersFix, so a fix has to be
  // used while both still exist.
  const std::string* on;
};

std::optional<OwnersFix> ownersFix(const platform::RefusalReason& reason, const std::string& path) {
  namespace refusal = platform::refusal;
  using platform::HostCommand;
  // Here the folder to close to others is the one that holds the link, not the one that holds the
  // refused file, so the command goes on the link's path. Without that path there is nothing to
  // name, and the notice gives the fix in words alone.
  if (const auto* r = std::get_if<refusal::LinkInSharedFolder>(&reason)) {
    if (r->link.empty()) return std::nullopt;
    return OwnersFix{HostCommand::KeepOthersFromWritingFolder, &r->link};
  }
  if (std::holds_alternative<refusal::SharedFolder>(reason))
    return OwnersFix{HostCommand::KeepOthersFromWritingFolder, &path};
  if (std::holds_alternative<refusal::SharedHardLink>(reason))
    return OwnersFix{HostCommand::MakeFileOfItsOwn, &path};
  // Who is at fault decides the command: a wrong owner calls for a new owner, and other writers
  // call for tighter permissions on the file or on its folder. A folder owned by somebody else
  // gets no command, since the ways out are running as that user or moving the file.
  if (const auto* r = std::get_if<refusal::UntrustedConfiguration>(&reason)) {
    using Who = refusal::UntrustedConfiguration::Who;
    switch (r->who) {
      case Who::FileOwner: return OwnersFix{HostCommand::GiveToRunUser, &path};
      case Who::FileWriters: return OwnersFix{HostCommand::KeepOthersFromWriting, &path};
      case Who::FolderWriters: return OwnersFix{HostCommand::KeepOthersFromWritingFolder, &path};
      case Who::FolderOwner: return std::nullopt;
    }
  }
  return std::nullopt;
}

// Gives a view of the text without copying it. The parameter is a reference, so the view reaches
// the caller's string and lasts as long as that string does.
std::optional<std::string_view> viewOf(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  return *text;
}

std::optional<std::string_view> commandOf(const FailureFacts& facts) {
  return viewOf(facts.command);
}

// Joins several lambdas into one visitor, so that std::visit picks the lambda by the type the
// variant holds. An alternative for which no lambda can be called stops the build, so a new cause
// or refusal cannot go without words unnoticed.
template <class... Cases>
struct Overloaded : Cases... {
  using Cases::operator()...;
};

// The host's refusal of the file the failure was about, where the run
// learnt the rule behind it.
std::optional<cause::RefusedByHost> refusedByHost(const StepFailure& failure,
                                                  const RunState& state) {
  const std::optional<RefusedFile> refused = refusedFile(failure, state.config);
  // Both halves are needed: a file the refusal can be about, and the rule the host applied. With
  // either one absent the callers fall back on a more general cause, or on none.
  if (!refused || !state.facts.refusal) return std::nullopt;
  // A replacement can be refused because of the backup's name, and then the words and the path
  // must be the backup's. The flag for the temporary file is false here, so no removal of the
  // backup is suggested.
  if (state.facts.backupRefused)
    return cause::RefusedByHost{"the backup", state.config.backupPath, *state.facts.refusal, false,
                                commandOf(state.facts)};
  return cause::RefusedByHost{refused->words, *refused->path, *state.facts.refusal,
                              refused->use == platform::FileUse::Write, commandOf(state.facts)};
}

// noticeCause asks for these words only when there is a clash, so the empty text for None does not
// reach the notice from there.
std::string_view clashWords(FailureFacts::BackupClash clash) {
  using Clash = FailureFacts::BackupClash;
  switch (clash) {
    case Clash::DirectoryFile: return "the directory file itself";
    case Clash::FilesList: return "the files list";
    case Clash::None: break;
  }
  return "";
}

}  // namespace

// Notes in the state's facts what the notice may need beyond step and code. The first branch that
// fits ends the lookup. Each answer of the host is optional: where one does not come, the fact
// stays as it was and the notice does without it. The lookup's own status is dropped, because the
// failure to be told is the one handed in.
void lookIntoFailure(const StepFailure& failure, channels::ChannelTable& channels,
                     RunState& state) {
  const UpdaterConfig& config = state.config;
  FailureFacts& facts = state.facts;
  (void)channels::memoryFailureAsCode([&]() -> channels::Status {
    using platform::HostCommand;
    // Asks the host for one command line and stores it in the given fact. The second name is
    // needed only by commands that take a target, such as a move.
    auto ask = [&](std::optional<std::string>& into, HostCommand command, std::string_view name,
                   std::string_view target = {}) {
      // The answer has two layers, a result that may have failed and a command that may be absent.
      // The text is moved into the fact only when both are there.
      auto line = channels.hostCommand(command, name, target);
      if (line && *line) into = std::move(**line);
    };
    // The operator has two ways out here and gets a command for each: putting the temporary file
    // back under the directory file's name, or removing it. The move must not replace, so that a
    // directory file which has turned up since is not overwritten.
    if (failure.step == Step::TemporaryFile && failure.code == ErrorCode::FileAlreadyExists) {
      ask(facts.command, HostCommand::MoveWithoutReplacing, config.tempPath, config.directoryPath);
      ask(facts.otherCommand, HostCommand::Remove, config.tempPath);
      return {};
    }
    // An LF inside the first value means that the read up to the first CR LF ran across several
    // lines. noticeCause makes the same test, so the command is there when that cause is chosen.
    // Without the LF the file is just too short, and no command would help.
    if (failure.step == Step::ConfigurationFile && failure.code == ErrorCode::InputPastEndOfFile &&
        config.listDirectory.contains('\n')) {
      ask(facts.command, HostCommand::EndLinesWithCrLf, config.configFileName);
      return {};
    }
    // New line ends do nothing about bytes behind a Ctrl-Z, so no command is asked for in that
    // case. It is asked for when a joined line was found and also when the reason is not known.
    if (failure.step == Step::DirectoryLine && failure.code == ErrorCode::BadFileMode &&
        facts.lostLines != FailureFacts::LostLines::BytesAfterCtrlZ) {
      ask(facts.command, HostCommand::EndLinesWithCrLf, config.directoryPath);
      return {};
    }
    // Needs a step that opened a file by name and a code that says it was not there. The path the
    // host really looked at shows the operator where a DOS name led.
    if (const std::string* name = openedName(failure.step, config); name && missing(failure.code)) {
      auto path = channels.hostPath(*name);
      if (path && *path) facts.lookedAt = std::move(**path);
      return {};
    }
    const std::optional<RefusedFile> refused = refusedFile(failure, config);
    if (!refused) return {};
    // The rule came with the failure, as the host judged it then; a step
    // that judged the file itself has noted its rule already.
    if (failure.refusal) facts.refusal = failure.refusal;
    if (!facts.refusal) return {};
    // A replacement may be refused for the name that would keep the old file.
    facts.backupRefused = failure.step == Step::Replacement && channels.refusedBackup();
    // From here on the path is that of the file the rule speaks of. If the backup was refused, a
    // command on the directory file would change the wrong file.
    const std::string& path = facts.backupRefused ? config.backupPath : *refused->path;
    const platform::RefusalReason& reason = *facts.refusal;
    // Removal is offered only for the temporary file, which the run makes itself. The same kind of
    // refusal for the configuration file, the files list or the directory file gets no command,
    // because removing one of those would take away the operator's own data.
    if (refused->use == platform::FileUse::Write && removalFixes(reason)) {
      ask(facts.command, HostCommand::Remove, path);
    } else if (std::holds_alternative<platform::refusal::ReadOnly>(reason)) {
      ask(facts.command, HostCommand::MakeWritable, path);
    } else if (auto fix = ownersFix(reason, path)) {
      // The fix names its own path, which for a link in a shared folder is not the path chosen
      // above.
      ask(facts.command, fix->command, *fix->on);
    }
    return {};
  });
}

// Picks the cause that says the most. Within a step, codes with a special meaning there come
// first, then the rule the host gave, and last the general reading in openCause. The order
// matters: a temporary file refused with PermissionDenied would otherwise be told as
// HeldElsewhere, although the rule and its fix are known. It asks the host nothing, so
// lookIntoFailure has to run before it.
NoticeCause noticeCause(const StepFailure& failure, const RunState& state) {
  const UpdaterConfig& config = state.config;
  const ErrorCode code = failure.code;
  switch (failure.step) {
    case Step::ConfigurationFile:
      if (code == ErrorCode::InputPastEndOfFile) {
        // LF line ends make the first line the whole file.
        if (config.listDirectory.contains('\n'))
          return cause::ConfigurationUnixLineEnds{commandOf(state.facts)};
        // The file ended early and the first value holds no LF, so lines really are absent.
        return cause::ConfigurationTooShort{};
      }
      // BadFileMode has a meaning for each step: here it stands for bytes behind a Ctrl-Z in the
      // configuration, while at DirectoryLine it stands for a copy that would lose lines.
      if (code == ErrorCode::BadFileMode)
        return cause::ConfigurationDataAfterCtrlZ{state.facts.ctrlZOffset};
      if (auto refused = refusedByHost(failure, state)) return *refused;
      return openCause(failure, state);
    case Step::TemporaryFile:
      // The cause takes in both commands from lookIntoFailure, first the one for moving the file
      // back, then the one for removing it. Either can be empty.
      if (code == ErrorCode::FileAlreadyExists)
        return cause::TemporaryBesideMissingDirectory{
            config.directoryPath, config.tempPath, state.facts.leftTemporary,
            commandOf(state.facts), viewOf(state.facts.otherCommand)};
      if (code == ErrorCode::FileAlreadyOpen) return cause::DirectoryNamedLikeTemporary{};
      if (auto refused = refusedByHost(failure, state)) return *refused;
      return openCause(failure, state);
    case Step::FilesList:
      if (auto refused = refusedByHost(failure, state)) return *refused;
      return openCause(failure, state);
    case Step::DirectoryLine:
      if (code == ErrorCode::BadFileMode)
        return cause::DirectoryWouldLoseLines{state.facts.lostLines, state.facts.joinedLine,
                                              state.facts.ctrlZOffset, commandOf(state.facts)};
      if (auto refused = refusedByHost(failure, state)) return *refused;
      return openCause(failure, state);
    case Step::PlainLineCopy:
    case Step::HeldLinesCopy:
    case Step::LeadModeLineCopy:
    case Step::EntryEnd:
      // The message speaks of a full disk whatever the code was.
      if (code == ErrorCode::DiskFull) return cause::None{};
      // A code other than DiskFull has to be shown, because the console message blames a full disk
      // for it as well.
      return cause::Code{code};
    case Step::TwoBlankLine:
      // Running out of input at this step means that a line with two leading blanks was the last
      // one, and the entry line that should follow it never came.
      if (code == ErrorCode::InputPastEndOfFile) return cause::LeadLineLast{config.directoryPath};
      return cause::None{};
    case Step::EntryStart:
      // writeNewEntry answers this one code for each of its refusals and moves on to EntryEnd only
      // after the last check, so all of them arrive under this step. entryCause finds out which
      // one it was.
      if (code == ErrorCode::IllegalFunctionCall) return entryCause(state);
      return cause::None{};
    case Step::Replacement:
      // A clash of names is told before any rule of the host, since renaming the directory file or
      // leaving out the backup is what helps. Without a clash or a rule there is no cause to give,
      // as this step does not go through openCause.
      if (state.facts.backupClash != FailureFacts::BackupClash::None)
        return cause::BackupNameTaken{config.backupPath, clashWords(state.facts.backupClash)};
      if (auto refused = refusedByHost(failure, state)) return *refused;
      return cause::None{};
    default: return cause::None{};
  }
}

namespace {

// Text from the configuration or the host goes through appendValue, and the program's own words go
// through append. New sentences should keep the two apart in the same way.
void appendQuoted(NoticeLine& line, std::string_view value) {
  line.append("'");
  line.appendValue(value);
  line.append("'");
}

// A command is shown whole or not at all: cut, it would name another file.
// Where the line cannot hold it, the file is named by the DOS path it was
// given as, which is short.
void appendCommand(NoticeLine& line, std::string_view command, std::string_view dosPath) {
  if (line.appendWhole(command)) return;
  line.append("a command too long for this notice");
  // The sentences about LF line ends pass no path, so for them the text stops after the first
  // words.
  if (dosPath.empty()) return;
  line.append(", on the file that ");
  appendQuoted(line, dosPath);
  line.append(" names");
}

// The command, where the host gave one, in brackets after the fix in words.
void appendCommandAside(NoticeLine& line, std::optional<std::string_view> command,
                        std::string_view dosPath) {
  if (!command) return;
  line.append(" (");
  appendCommand(line, *command, dosPath);
  line.append(")");
}

// The fix in words, then its command where the host gave one.
void appendFix(NoticeLine& line, std::string_view words, std::optional<std::string_view> command,
               std::string_view dosPath) {
  line.append(words);
  if (!command) return;
  line.append(": ");
  appendCommand(line, *command, dosPath);
}

// A file's time as a sysop reads it: "2027-01-03 04:12".
void appendStamp(NoticeLine& line, platform::DosStamp stamp) {
  char text[32];
  // A DOS date holds the years since 1980 in its top seven bits, then four bits of month and five
  // of day. A DOS time holds five bits of hour, six of minute and five for the seconds, which are
  // not shown. Date 0x5E23 gives 47, 1 and 3, and time 0x2180 gives 4 and 12, so the text is
  // "2027-01-03 04:12".
  const int length = std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d",
                                   1980 + (stamp.date >> 9), (stamp.date >> 5) & 15,
                                   stamp.date & 31, stamp.time >> 11, (stamp.time >> 5) & 63);
  // With 16-bit date and time words the text has sixteen characters, well inside the buffer, so
  // the length needs no cap.
  line.append(std::string_view(text, static_cast<std::size_t>(length)));
}

// Adds up to two parts to the words before it: the path the host looked at, and advice about the
// current folder. Either can appear without the other. The advice is for names that openCause
// found to be relative.
void appendLookedAt(NoticeLine& line, std::optional<std::string_view> lookedAt, bool relative) {
  if (lookedAt) {
    line.append(" (looked for ");
    appendQuoted(line, *lookedAt);
    line.append(")");
  }
  if (relative) {
    line.append(
        "; a name that does not begin at a drive's root is taken from the current folder: cd to "
        "the board's folder first, or write it from C:\\");
  }
}

std::string_view kindWords(platform::refusal::FileKind kind) {
  switch (kind) {
    case platform::refusal::FileKind::Folder: return "a folder";
    case platform::refusal::FileKind::Fifo: return "a FIFO";
    case platform::refusal::FileKind::Socket: return "a socket";
    case platform::refusal::FileKind::Device: return "a device";
  }
  return "";
}

void appendUid(NoticeLine& line, std::uint32_t uid) {
  line.append("uid ");
  line.appendNumber(uid);
}

// Permission bits as chmod takes them: four octal digits.
void appendMode(NoticeLine& line, std::uint32_t mode) {
  // Each shift brings three bits down to the lowest place: octal 2775 gives the digits 2, 7, 7 and
  // 5. Bits above these twelve, such as the file type, drop out.
  const char digits[] = {
      static_cast<char>('0' + ((mode >> 9) & 7)), static_cast<char>('0' + ((mode >> 6) & 7)),
      static_cast<char>('0' + ((mode >> 3) & 7)), static_cast<char>('0' + (mode & 7))};
  // The array has no closing null, so the view is given its size.
  line.append(std::string_view(digits, sizeof digits));
}

// "others may write (mode 2775, no sticky bit)", of a folder named by
// `object` ("it") or before it ("").
void appendOthersMayWrite(NoticeLine& line, std::uint32_t mode, std::string_view object = "") {
  line.append("others may write");
  line.append(object);
  line.append(" (mode ");
  appendMode(line, mode);
  // Octal 01000 is the sticky bit. Mode 1777 ends with "(mode 1777)", while mode 0777 ends with
  // "(mode 0777, no sticky bit)".
  line.append((mode & 01000) != 0 ? ")" : ", no sticky bit)");
}

// Words one refusal as a finding followed by a way out. The reason's type picks the sentence, and
// the temporary file's flag decides whether removal belongs in it. A return inside one of the
// lambdas ends that sentence only.
void describeRefusal(NoticeLine& line, const cause::RefusedByHost& c) {
  namespace refusal = platform::refusal;
  auto named = [&] {
    line.append(c.file);
    line.append(" ");
    appendQuoted(line, c.path);
  };
  // What sets it right when it is the run's own temporary file.
  const bool removable = c.temporaryFile && removalFixes(c.reason);
  // Removal was the command lookIntoFailure asked for under the same test, so the command shown
  // here belongs to these words. For a file that may not be removed nothing is added, and the
  // sentence ends with the finding.
  auto removeIt = [&] {
    if (!removable) return;
    line.append(": remove it");
    appendCommandAside(line, c.command, c.path);
  };
  std::visit(
      Overloaded{
          [&](const refusal::ReadOnly&) {
            named();
            line.append(" is read-only: ");
            appendFix(line, "make it writable", c.command, c.path);
          },
          [&](const refusal::NotAFile& r) {
            named();
            line.append(" is not a regular file (");
            line.append(kindWords(r.kind));
            line.append(")");
            removeIt();
          },
          [&](const refusal::Link&) {
            named();
            line.append(" is a symbolic link");
            removeIt();
          },
          [&](const refusal::SeveralNames& r) {
            named();
            line.append(" has ");
            line.appendNumber(r.names);
            line.append(" names (a hard link)");
            removeIt();
          },
          [&](const refusal::OtherOwnerThanReplaced& r) {
            named();
            line.append(" belongs to ");
            appendUid(line, r.owner);
            line.append(", and the file it would keep to ");
            appendUid(line, r.replacedOwner);
            line.append(": move it away, or run without --backup");
          },
          [&](const refusal::OtherOwner& r) {
            named();
            line.append(" belongs to ");
            appendUid(line, r.owner);
            line.append(", not to this run's user (");
            appendUid(line, r.user);
            line.append(")");
            removeIt();
            // Running as the owner is worded as the second choice after "remove it", so it may
            // appear only when that was written.
            if (removable) line.append(", or run as its owner");
          },
          [&](const refusal::HeldElsewhere&) {
            named();
            if (c.temporaryFile) {
              line.append(
                  " is in use by another run of the program: wait for it to end, or check for a "
                  "hung run");
            } else {
              line.append(" is held open by another program (a sharing or lock conflict)");
            }
          },
          [&](const refusal::Writer& r) {
            named();
            switch (r.seen) {
              case refusal::Writer::Seen::HeldOpen:
                line.append(" is held open for writing by another program");
                break;
              case refusal::Writer::Seen::Opened:
                line.append(" was opened for writing by another program while it was copied");
                break;
              case refusal::Writer::Seen::Changed:
                line.append(" was changed by another program while it was copied");
                break;
            }
            // The process is named only when its number is known, and its program only when that
            // is known too: " (pid 412)" alone, or the number, a comma and the program's name. The
            // name comes from outside and therefore goes through appendValue.
            if (r.pid) {
              line.append(" (pid ");
              line.appendNumber(static_cast<std::int64_t>(*r.pid));
              if (!r.program.empty()) {
                line.append(", ");
                line.appendValue(r.program.view());
              }
              line.append(")");
            }
            line.append(
                ", whose writes the replacement would lose: run QUELDAR when the board does not "
                "write the file (see BOARDS IN AN EMULATOR in the manual)");
          },
          [&](const refusal::UnsafeLink& r) {
            appendQuoted(line, c.path);
            line.append(" is reached through a symbolic link in a folder of ");
            appendUid(line, r.folderOwner);
            line.append(r.toFolder ? " that leads to a folder of " : " that leads to a file of ");
            appendUid(line, r.reachedOwner);
            line.append(": run as ");
            appendUid(line, r.folderOwner);
            line.append(", or replace the link");
          },
          [&](const refusal::FolderNotWritable& r) {
            // This is told first and alone, because on a read-only file system neither another
            // user nor other permissions would help.
            if (r.readOnlyFileSystem) {
              line.append("the folder of ");
              appendQuoted(line, c.path);
              line.append(
                  " is on a read-only file system (a systemd service may write only below its "
                  "ReadWritePaths=)");
              return;
            }
            // User and owner are both optional. Without a user number the account is named in
            // words, and without an owner the clause about whom the folder belongs to is left out.
            if (r.user) {
              line.append("this run's user (");
              appendUid(line, *r.user);
              line.append(")");
            } else {
              line.append("this run's account");
            }
            line.append(" may not make or remove names in the folder of ");
            appendQuoted(line, c.path);
            if (r.owner) {
              line.append(", which belongs to ");
              appendUid(line, *r.owner);
            }
            line.append(": run as a user who may, or change the folder's permissions");
          },
          [&](const refusal::StickyFolder& r) {
            named();
            line.append(" belongs to ");
            appendUid(line, r.owner);
            line.append(" in a folder with the sticky bit, where only its owner may replace it: ");
            line.append("run as ");
            appendUid(line, r.owner);
          },
          [&](const refusal::LinkInSharedFolder& r) {
            appendQuoted(line, c.path);
            line.append(" is reached through a symbolic link of ");
            appendUid(line, r.linkOwner);
            line.append(" in a folder of ");
            appendUid(line, r.folderOwner);
            line.append(" that ");
            appendOthersMayWrite(line, r.folderMode);
            // Tests the same bit as appendOthersMayWrite just before, so the rule stated here fits
            // the mode in brackets. With the sticky bit set, links of root and of the run's user
            // are still followed; without it, none are.
            line.append((r.folderMode & 01000) != 0
                            ? ", where only links of root or this run's user are followed"
                            : ", where no link is followed");
            line.append(
                ": replace the link with what it names, or keep others from writing the folder "
                "that holds it");
            // The command works on the folder that holds the link, as ownersFix chose it. If it is
            // too long to show, the link's path has to be named, not the path of the refused file.
            appendCommandAside(line, c.command, r.link);
          },
          [&](const refusal::SharedFolder& r) {
            line.append("the folder of ");
            appendQuoted(line, c.path);
            line.append(" belongs to ");
            appendUid(line, r.owner);
            line.append(" and ");
            // The object turns the phrase into a full clause: "belongs to uid 0 and others may
            // write it (mode 0777, no sticky bit)".
            appendOthersMayWrite(line, r.mode, " it");
            line.append(", so what this run makes there could be swapped: ");
            line.append("keep others from writing the folder");
            appendCommandAside(line, c.command, c.path);
            line.append(", or run as an account that may write it alone");
          },
          [&](const refusal::SharedHardLink& r) {
            named();
            line.append(" has ");
            line.appendNumber(r.names);
            line.append(
                " names (a hard link) in a folder another account may write, so its real name "
                "cannot be told: make it a file of its own, a copy under this one name");
            appendCommandAside(line, c.command, c.path);
          },
          [&](const refusal::ChangedDuringRun& r) {
            using Now = refusal::ChangedDuringRun::Now;
            named();
            // Whether the move was already done decides both ends of the sentence. Before it the
            // old file was left alone and the operator can run again. After it something else
            // stands under the name, and the folder needs looking into first.
            line.append(r.afterMove ? " does not hold this run's new file after the move"
                                    : " changed during the run");
            line.append(": its name now reaches ");
            // A name that reaches nothing has no owner, so a uid is shown only for a link or
            // another file.
            if (r.now == Now::Nothing) {
              line.append("nothing");
            } else {
              line.append(r.now == Now::Link ? "a symbolic link of " : "another file of ");
              appendUid(line, r.owner);
            }
            line.append(r.afterMove ? ", swapped in at the temporary file's name or put over the "
                                      "new file: check the folder for another program writing "
                                      "there"
                                    : "; nothing was replaced: run again");
          },
          [&](const refusal::UntrustedConfiguration& r) {
            using Who = refusal::UntrustedConfiguration::Who;
            named();
            // Each case writes its whole sentence and returns. The cases have to match ownersFix,
            // which gives a command for a file's owner, a file's writers and a folder's writers.
            switch (r.who) {
              case Who::FileOwner:
                line.append(" belongs to ");
                appendUid(line, r.owner);
                line.append(
                    ", who could change what this run rewrites: make root or this run's user its "
                    "owner");
                appendCommandAside(line, c.command, c.path);
                line.append(", or run as ");
                appendUid(line, r.owner);
                return;
              case Who::FileWriters:
                line.append(" may be written by its group or others (mode ");
                appendMode(line, r.mode);
                line.append(
                    "), who could change what this run rewrites: keep them from writing it");
                appendCommandAside(line, c.command, c.path);
                return;
              // ownersFix has no command for this case, so the ways out are given in words only.
              case Who::FolderOwner:
                line.append(" is in a folder of ");
                appendUid(line, r.owner);
                line.append(", who could put another in its place: run as ");
                appendUid(line, r.owner);
                line.append(", or move it to a folder of root's or this run's user");
                return;
              case Who::FolderWriters:
                line.append(" is in a folder of ");
                appendUid(line, r.owner);
                line.append(" that ");
                appendOthersMayWrite(line, r.mode);
                line.append(", who could put another in its place: ");
                line.append("keep others from writing the folder");
                appendCommandAside(line, c.command, c.path);
                line.append(", or move the file to a folder of root's");
                return;
            }
          },
      },
      c.reason);
}

}  // namespace

// Appends the words for one cause. Each text starts in lower case or with a quoted name and ends
// without a full stop, so it can be set into a longer notice. None adds nothing at all.
void describeCause(NoticeLine& line, const NoticeCause& cause) {
  auto quoted = [&](std::string_view value) { appendQuoted(line, value); };
  constexpr std::string_view kRemoveCtrlZ = "remove the Ctrl-Z, or what follows it";
  // The place is added only when it is known, and the words around it read well either way: "a
  // Ctrl-Z has other bytes after it" or "a Ctrl-Z at byte 120 (from 0) has other bytes after it".
  auto ctrlZAt = [&](std::optional<std::uint64_t> offset) {
    if (!offset) return;
    line.append(" at byte ");
    line.appendNumber(static_cast<std::int64_t>(*offset));
    line.append(" (from 0)");
  };
  std::visit(
      Overloaded{
          [](const cause::None&) {},
          [&](const cause::Code& c) {
            line.append("failure code ");
            line.appendNumber(static_cast<int>(c.code));
            line.append(", ");
            line.append(channels::errorText(c.code));
          },
          [&](const cause::NoSuchFile& c) {
            line.append("no such file");
            appendLookedAt(line, c.lookedAt, c.relative);
          },
          [&](const cause::NoSuchFolder& c) {
            line.append("its folder does not exist");
            appendLookedAt(line, c.lookedAt, c.relative);
          },
          [&](const cause::NoSuchDrive&) {
            line.append("no such drive, or the current folder has no DOS name");
          },
          [&](const cause::NotADosName&) {
            line.append(
                "it cannot be a DOS name (a control byte, a character such as + , [ ] | or two "
                "dots in a name, or over 129 characters)");
          },
          [&](const cause::HeldElsewhere&) {
            line.append("another program holds it (a sharing or lock conflict)");
          },
          [&](const cause::RefusedByHost& c) { describeRefusal(line, c); },
          [&](const cause::ConfigurationTooShort&) { line.append("it has fewer than six lines"); },
          [&](const cause::ConfigurationUnixLineEnds& c) {
            appendFix(line,
                      "its lines end in LF without CR, so it reads as one line: end them with CR "
                      "LF",
                      c.command, {});
          },
          [&](const cause::ConfigurationDataAfterCtrlZ& c) {
            line.append("a Ctrl-Z");
            ctrlZAt(c.ctrlZOffset);
            line.append(" in its first six lines has other bytes after it: ");
            line.append(kRemoveCtrlZ);
          },
          [&](const cause::DirectoryWouldLoseLines& c) {
            line.append("copying it would lose lines: ");
            using LostLines = FailureFacts::LostLines;
            // The reason can be a joined line with its number, bytes behind a Ctrl-Z, or not
            // known. In the last case the text lists what it may be.
            if (c.why == LostLines::JoinedLine) {
              line.append("its line ");
              line.appendNumber(static_cast<std::int64_t>(c.joinedLine));
              appendFix(line,
                        " (counting CR LF line ends) holds an LF without a CR: end its lines with "
                        "CR LF",
                        c.command, {});
            } else if (c.why == LostLines::BytesAfterCtrlZ) {
              line.append("a Ctrl-Z");
              ctrlZAt(c.ctrlZOffset);
              line.append(" has other bytes after it: ");
              line.append(kRemoveCtrlZ);
            } else {
              line.append(
                  "an LF without a CR in its last line or in a line to be left out, or bytes "
                  "after a Ctrl-Z");
              // Here the command cures only one of the possible reasons, so the words before it
              // limit it to the LF.
              if (c.command) {
                line.append("; for the LF, end its lines with CR LF: ");
                appendCommand(line, *c.command, {});
              }
            }
          },
          [&](const cause::TemporaryBesideMissingDirectory& c) {
            line.append("the directory file ");
            quoted(c.directoryPath);
            line.append(" is missing, and the temporary file ");
            quoted(c.tempPath);
            auto removeIt = [&] {
              line.append("remove it");
              appendCommandAside(line, c.remove, c.tempPath);
            };
            // Zero is no valid DOS date, because months and days count from 1. It is taken as "not
            // known" and left out, where it would otherwise show as "1980-00-00".
            const bool dated = c.left && c.left->written.date != 0;
            // The caller hands in the separator, so that no stray bracket or comma is left behind
            // when there is no date: " (" for an empty file, ", " after a byte count.
            auto written = [&](std::string_view before) {
              if (!dated) return;
              line.append(before);
              line.append("written ");
              appendStamp(line, c.left->written);
            };
            // An empty file cannot be a complete directory file, so removal is the only advice,
            // and the return skips the words about putting it back.
            if (c.left && c.left->length == 0) {
              line.append(" is empty");
              written(" (");
              if (dated) line.append(")");
              line.append(", a file left by a run that failed: ");
              removeIt();
              return;
            }
            // Without facts about the file the brackets are left out, and the advice that follows
            // still holds, as it tells the operator what to check.
            if (c.left) {
              line.append(" (");
              line.appendNumber(c.left->length);
              line.append(" bytes");
              written(", ");
              line.append(c.left->complete ? ", ending with the files list's entry)"
                                           : ", not ending with the files list's entry)");
            }
            line.append(
                " is most likely left by a run that failed: if it is a complete directory file "
                "(it ends with the files list's entry), put it back");
            appendCommandAside(line, c.moveBack, c.tempPath);
            // The move command would show the name to use. Without a command the words have to say
            // it, or "put it back" would leave the target open.
            if (!c.moveBack) line.append(" under the directory file's name");
            line.append("; otherwise ");
            removeIt();
          },
          [&](const cause::DirectoryNamedLikeTemporary&) {
            line.append("the directory file itself has the temporary file's name");
          },
          [&](const cause::BackupNameTaken& c) {
            line.append("the backup ");
            quoted(c.backupPath);
            line.append(" would be ");
            line.append(c.file);
            line.append(": rename the directory file, or run without --backup");
          },
          [&](const cause::LeadLineLast& c) {
            line.append("the last line of ");
            quoted(c.directoryPath);
            line.append(
                " begins with two blanks, so it is a lead line with no entry line after it");
          },
          [&](const cause::LastLineTooShort& c) {
            line.append("the last line of ");
            quoted(c.directoryPath);
            if (c.length == 0) {
              // However long the line would have to be, an empty one is the
              // fault.
              line.append(
                  " is empty (or the file has no lines): remove the empty line at its end, so that "
                  "an entry line is last");
              return;
            } else {
              line.append(" is ");
              line.appendNumber(c.length);
              line.append(c.length == 1 ? " character long" : " characters long");
            }
            // The flag tells which of the two minimum lengths was missed, 5 for the lead line or
            // 36 for the entry line. A last line of 20 characters is long enough for the first but
            // not for the second, and reads "is 20 characters long, and the new entry needs at
            // least 36".
            line.append(c.forLeadLine ? ", and the lead line needs at least "
                                      : ", and the new entry needs at least ");
            line.appendNumber(c.needed);
          },
          [&](const cause::ListNameTooLong& c) {
            line.append("line 2 ");
            quoted(c.listName);
            line.append(" is ");
            // Both numbers come from what entryRefusal compared, so the text stays right if the
            // field width changes. With a width of 14, a name of 15 characters is the shortest to
            // be told here.
            line.appendNumber(static_cast<std::int64_t>(c.listName.size()));
            line.append(" characters long, and the entry's name field holds ");
            line.appendNumber(static_cast<std::int64_t>(kNameFieldWidth));
          },
          [&](const cause::FilesListTooLarge& c) {
            line.append("the files list is ");
            // The size is a signed 32-bit number, so 2,147,483,648 bytes show up as a negative
            // value that would mean nothing to the operator. Sizes from 1,000,000 up to that point
            // are shown as they are.
            if (c.size < 0) {
              line.append("2 GB or more");
            } else {
              line.appendNumber(c.size);
              line.append(" bytes long");
            }
            line.append(", and the entry's size field holds at most ");
            line.appendNumber(kLargestListSize);
          },
      },
      cause);
}

}  // namespace queldar::updater
