#include "updater/NoticeCause.h"

#include <string>
#include <type_traits>

#include "updater/ExitNotice.h"
#include "updater/NewEntry.h"

namespace queldar::updater {

using channels::ErrorCode;

namespace {

// What a refused open of a file says in the operator's words.
NoticeCause openCause(ErrorCode code) {
  switch (code) {
    case ErrorCode::FileNotFound: return cause::NoSuchFile{};
    case ErrorCode::PathNotFound: return cause::NoSuchFolder{};
    case ErrorCode::DeviceUnavailable: return cause::NoSuchDrive{};
    case ErrorCode::BadFileName: return cause::NotADosName{};
    case ErrorCode::PermissionDenied: return cause::HeldElsewhere{};
    default: return cause::Code{code};
  }
}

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
  return cause::None{};
}

// The file whose refusal the read-only attribute may explain, or none.
const std::string* refusedFile(const StepFailure& failure, const UpdaterConfig& config) {
  if (failure.code != ErrorCode::PathFileAccessError) return nullptr;
  if (failure.step == Step::TemporaryFile) return &config.tempPath;
  if (failure.step == Step::Replacement) return &config.directoryPath;
  return nullptr;
}

template <class... Cases>
struct Overloaded : Cases... {
  using Cases::operator()...;
};

}  // namespace

void lookIntoFailure(const StepFailure& failure, channels::ChannelTable& channels,
                     RunState& state) {
  const std::string* path = refusedFile(failure, state.config);
  if (!path) return;
  (void)channels::memoryFailureAsCode([&]() -> channels::Status {
    auto readOnly = channels.isReadOnly(*path);
    if (readOnly) state.facts.readOnly = *readOnly;
    return {};
  });
}

NoticeCause noticeCause(const StepFailure& failure, const RunState& state) {
  const UpdaterConfig& config = state.config;
  const ErrorCode code = failure.code;
  switch (failure.step) {
    case Step::ConfigurationFile:
      if (code == ErrorCode::InputPastEndOfFile) {
        // LF line ends make the first line the whole file.
        if (config.listDirectory.contains('\n')) return cause::ConfigurationUnixLineEnds{};
        return cause::ConfigurationTooShort{};
      }
      if (code == ErrorCode::BadFileMode) return cause::ConfigurationDataAfterCtrlZ{};
      return openCause(code);
    case Step::TemporaryFile:
      if (code == ErrorCode::FileAlreadyExists)
        return cause::OnlyCopyUnderTemporaryName{config.directoryPath, config.tempPath};
      if (code == ErrorCode::FileAlreadyOpen) return cause::DirectoryNamedLikeTemporary{};
      if (refusedFile(failure, config) && state.facts.readOnly)
        return cause::ReadOnly{"the temporary file", config.tempPath};
      return openCause(code);
    case Step::FilesList: return openCause(code);
    case Step::DirectoryLine:
      if (code == ErrorCode::BadFileMode) return cause::DirectoryWouldLoseLines{};
      return openCause(code);
    case Step::PlainLineCopy:
    case Step::HeldLinesCopy:
    case Step::LeadModeLineCopy:
    case Step::EntryEnd:
      // The message speaks of a full disk whatever the code was.
      if (code == ErrorCode::DiskFull) return cause::None{};
      return cause::Code{code};
    case Step::TwoBlankLine:
      if (code == ErrorCode::InputPastEndOfFile) return cause::LeadLineLast{config.directoryPath};
      return cause::None{};
    case Step::EntryStart:
      if (code == ErrorCode::IllegalFunctionCall) return entryCause(state);
      return cause::None{};
    case Step::Replacement:
      if (refusedFile(failure, config) && state.facts.readOnly)
        return cause::ReadOnly{"the directory file", config.directoryPath};
      return cause::None{};
    default: return cause::None{};
  }
}

void describeCause(NoticeLine& line, const NoticeCause& cause) {
  auto quoted = [&](std::string_view value) {
    line.append("'");
    line.appendValue(value);
    line.append("'");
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
          [&](const cause::NoSuchFile&) { line.append("no such file"); },
          [&](const cause::NoSuchFolder&) { line.append("its folder does not exist"); },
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
          [&](const cause::ReadOnly& c) {
            line.append(c.file);
            line.append(" ");
            quoted(c.path);
            line.append(" is read-only: make it writable (chmod u+w, or attrib -r on Windows)");
          },
          [&](const cause::ConfigurationTooShort&) { line.append("it has fewer than six lines"); },
          [&](const cause::ConfigurationUnixLineEnds&) {
            line.append(
                "its lines end in LF without CR, so it reads as one line: convert it with "
                "unix2dos or sed -i 's/$/\\r/'");
          },
          [&](const cause::ConfigurationDataAfterCtrlZ&) {
            line.append("a Ctrl-Z in its first six lines has other bytes after it");
          },
          [&](const cause::DirectoryWouldLoseLines&) {
            line.append(
                "copying it would lose lines: an LF without a CR in its last line or in a line "
                "to be left out (convert it with unix2dos), or bytes after a Ctrl-Z");
          },
          [&](const cause::OnlyCopyUnderTemporaryName& c) {
            line.append("the directory file ");
            quoted(c.directoryPath);
            line.append(" is missing and the temporary file ");
            quoted(c.tempPath);
            line.append(
                " holds the only copy of the new directory: rename it back to the directory "
                "file's name");
          },
          [&](const cause::DirectoryNamedLikeTemporary&) {
            line.append("the directory file itself has the temporary file's name");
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
              line.append(" is empty or there is none");
            } else {
              line.append(" is ");
              line.appendNumber(c.length);
              line.append(c.length == 1 ? " character long" : " characters long");
            }
            line.append(c.forLeadLine ? ", and the lead line needs at least "
                                      : ", and the new entry needs at least ");
            line.appendNumber(c.needed);
          },
          [&](const cause::ListNameTooLong& c) {
            line.append("line 2 ");
            quoted(c.listName);
            line.append(" is ");
            line.appendNumber(static_cast<std::int64_t>(c.listName.size()));
            line.append(" characters long, and the entry's name field holds ");
            line.appendNumber(static_cast<std::int64_t>(kNameFieldWidth));
          },
          [&](const cause::FilesListTooLarge& c) {
            line.append("the files list is ");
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
