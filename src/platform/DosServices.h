// The DOS services that the program is built on, and nothing more: those of
// files, which the channels use, and the rest (console, standard error,
// clock, keyboard). Abstract so that the program runs against an in-memory
// fake in tests and against the host in the program.
#pragma once

#include <algorithm>
#include <array>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

namespace queldar::platform {

// DOS error numbers, as a service returns them and as the extended-error
// service reports them.
enum DosError : std::uint16_t {
  InvalidFunction = 1,
  FileNotFound = 2,
  PathNotFound = 3,
  TooManyOpenFiles = 4,
  AccessDenied = 5,
  InvalidHandle = 6,
  InsufficientMemory = 8,
  InvalidDrive = 15,
  NotSameDevice = 17,
  NoMoreFiles = 18,
  // Critical-error classes: the extended error of an operation that met a
  // device error. They never prompt; the operation just fails.
  WriteProtected = 19,
  UnknownUnit = 20,
  DriveNotReady = 21,
  UnknownCommand = 22,
  CrcError = 23,
  BadRequestLength = 24,
  SeekError = 25,
  UnknownMedium = 26,
  SectorNotFound = 27,
  OutOfPaper = 28,
  WriteFault = 29,
  ReadFault = 30,
  GeneralFailure = 31,
  SharingViolation = 32,
  LockViolation = 33,
  FileExists = 80,
  CannotMakeEntry = 82,
  FailOnCritical = 83,  // returned by a service whose device error was failed
};

// Why a host refuses a file: the rule of its own that it went by, with what
// the rule looked at, so that a refusal can be told as the host meant it.
// User numbers are the host's (none where it has none).
namespace refusal {

enum class FileKind { Folder, Fifo, Socket, Device };

// The read-only attribute (on Linux the owner-write bit).
struct ReadOnly {
  friend bool operator==(const ReadOnly&, const ReadOnly&) = default;
};
// A folder, FIFO, socket or device where a file is wanted.
struct NotAFile {
  FileKind kind;
  friend bool operator==(const NotAFile&, const NotAFile&) = default;
};
// A symbolic link (or junction) at a name that is to be written.
struct Link {
  friend bool operator==(const Link&, const Link&) = default;
};
// A file to be written that has more names than this one.
struct SeveralNames {
  std::uint32_t names;
  friend bool operator==(const SeveralNames&, const SeveralNames&) = default;
};
// A file under the backup name of a file that another user owns than the
// file it would be the backup of: not the run's to replace.
struct OtherOwnerThanReplaced {
  std::uint32_t owner;
  std::uint32_t replacedOwner;
  friend bool operator==(const OtherOwnerThanReplaced&, const OtherOwnerThanReplaced&) = default;
};
// A file to be written that another user owns.
struct OtherOwner {
  std::uint32_t owner;
  std::uint32_t user;  // the run's
  friend bool operator==(const OtherOwner&, const OtherOwner&) = default;
};
// Another program, or another run, holds it (a sharing or lock conflict).
struct HeldElsewhere {
  friend bool operator==(const HeldElsewhere&, const HeldElsewhere&) = default;
};
// A program's name as a process table gives it, at most 15 bytes, held in
// place so that every reason stays a plain value to copy.
class ProgramName {
 public:
  ProgramName() = default;
  ProgramName(std::string_view name) : size_(std::min(name.size(), bytes_.size())) {
    std::copy_n(name.begin(), size_, bytes_.begin());
  }
  ProgramName(const std::string& name) : ProgramName(std::string_view(name)) {}
  ProgramName(const char* name) : ProgramName(std::string_view(name)) {}
  std::string_view view() const { return {bytes_.data(), size_}; }
  bool empty() const { return size_ == 0; }
  friend bool operator==(const ProgramName& a, const ProgramName& b) {
    return a.view() == b.view();
  }

 private:
  std::array<char, 15> bytes_{};
  std::size_t size_ = 0;
};
// A file to be replaced that another program writes: held open for writing
// when the run began to copy it, opened for writing while it was copied, or
// changed meanwhile. Replaced, it would take that program's writes with it.
// The writer is named where the host lets the run see it.
struct Writer {
  enum class Seen { HeldOpen, Opened, Changed };
  Seen seen;
  std::optional<std::uint32_t> pid;
  ProgramName program;
  friend bool operator==(const Writer&, const Writer&) = default;
};
// Reached through a symbolic link that leads out of a folder of one user to
// a file or folder of another, which the host does not follow.
struct UnsafeLink {
  std::uint32_t folderOwner;
  std::uint32_t reachedOwner;
  bool toFolder;
  friend bool operator==(const UnsafeLink&, const UnsafeLink&) = default;
};
// A folder in which the run's user may not make or remove names.
struct FolderNotWritable {
  std::optional<std::uint32_t> user;
  std::optional<std::uint32_t> owner;  // the folder's
  bool readOnlyFileSystem;
  friend bool operator==(const FolderNotWritable&, const FolderNotWritable&) = default;
};
// A folder with the sticky bit, where only a file's owner (or the folder's)
// may remove it.
struct StickyFolder {
  std::uint32_t owner;  // the file's
  std::uint32_t user;
  friend bool operator==(const StickyFolder&, const StickyFolder&) = default;
};

// Reached through a symbolic link in a folder that others may write: without
// the sticky bit no link there is followed, with it only one of root's or of
// the run's user.
struct LinkInSharedFolder {
  std::uint32_t folderOwner;
  std::uint32_t linkOwner;
  std::uint32_t folderMode;  // permission bits, the sticky bit among them
  // The DOS path of the link where it is a name of the path refused (the
  // file's own name, or a folder's on the way), so that a fix can name the
  // folder that holds it; empty where another link's text led to it.
  std::string link = {};
  friend bool operator==(const LinkInSharedFolder&, const LinkInSharedFolder&) = default;
};
// A folder in which the run is to make or replace names and which accounts
// other than its owner may change, without the sticky bit.
struct SharedFolder {
  std::uint32_t owner;
  std::uint32_t mode;
  friend bool operator==(const SharedFolder&, const SharedFolder&) = default;
};
// A file with more names than this one, to be read from a folder that
// another account may write: no one can tell which name is the real one.
struct SharedHardLink {
  std::uint32_t names;
  friend bool operator==(const SharedHardLink&, const SharedHardLink&) = default;
};
// A file that this run read, or put in place, whose name no longer reaches
// it: what the name reaches now.
struct ChangedDuringRun {
  bool afterMove;  // the name lost the file this run had just put there
  enum class Now { Nothing, Link, OtherFile } now;
  std::uint32_t owner;  // of what is there now
  friend bool operator==(const ChangedDuringRun&, const ChangedDuringRun&) = default;
};
// A configuration file that an account other than root and the run's user
// could change, and so steer what the run rewrites.
struct UntrustedConfiguration {
  enum class Who { FileOwner, FileWriters, FolderOwner, FolderWriters } who;
  std::uint32_t owner;  // of the file or the folder, as `who` says
  std::uint32_t mode;   // its permission bits
  friend bool operator==(const UntrustedConfiguration&, const UntrustedConfiguration&) = default;
};

}  // namespace refusal

using RefusalReason =
    std::variant<refusal::ReadOnly, refusal::NotAFile, refusal::Link, refusal::SeveralNames,
                 refusal::OtherOwner, refusal::HeldElsewhere, refusal::Writer, refusal::UnsafeLink,
                 refusal::FolderNotWritable, refusal::StickyFolder, refusal::LinkInSharedFolder,
                 refusal::SharedFolder, refusal::SharedHardLink, refusal::ChangedDuringRun,
                 refusal::UntrustedConfiguration, refusal::OtherOwnerThanReplaced>;

struct DosFailure {
  std::uint16_t code;      // what the service returned
  std::uint16_t extended;  // what the extended-error service says about it
  // For a critical error: the device that failed is a character device
  // (a printer or the console), not a disk.
  bool characterDevice = false;
  // For a refusal by one of the host's own rules: the rule, with what it
  // looked at then, so that the refusal travels with the failure and is told
  // as it was, whatever changes on the host afterwards.
  std::optional<RefusalReason> reason = std::nullopt;

  bool critical() const { return code == FailOnCritical; }
  // The same answer of the service; why the host gave it is compared on its
  // own.
  friend bool operator==(const DosFailure& a, const DosFailure& b) {
    return a.code == b.code && a.extended == b.extended && a.characterDevice == b.characterDevice;
  }
};

template <class T>
using DosResult = std::expected<T, DosFailure>;

inline std::unexpected<DosFailure> dosFailure(std::uint16_t code, std::uint16_t extended) {
  return std::unexpected(DosFailure{code, extended});
}
inline std::unexpected<DosFailure> dosFailure(std::uint16_t code) { return dosFailure(code, code); }

// The parts of putting one file in the place of another: the file replaced
// must be one that a delete would remove, the new file one that a rename
// would move, and, where the old file is kept, the backup name one that the
// old file may take. A refusal says which part refused, so that it reads as
// the delete's, the rename's or the backup's would; either way nothing
// changed.
enum class ReplacementHalf { Removal, Move, Backup };

struct ReplacementFailure {
  ReplacementHalf half;
  DosFailure failure;
  friend bool operator==(const ReplacementFailure&, const ReplacementFailure&) = default;
};

using ReplacementResult = std::expected<void, ReplacementFailure>;

// A service's answer for a file it refuses, with the rule behind it where the
// refusal is one of the host's own rules rather than a plain error.
struct HostRefusal {
  DosFailure failure;
  std::optional<RefusalReason> reason;
  // The failure a service answers with, the reason with it.
  DosFailure told() const {
    DosFailure answer = failure;
    answer.reason = reason;
    return answer;
  }
  friend bool operator==(const HostRefusal&, const HostRefusal&) = default;
};

// What a file is wanted for, as the services that refuse it see it.
enum class FileUse {
  Read,    // opened to be read
  Write,   // opened to be written, or made when it is missing
  Remove,  // deleted, or replaced by another file
  // read as the run's configuration: on a host with owners, a file that
  // only root or the run's user can change, in a folder only they can
  Configuration,
};

// The commands that a notice gives the operator to type on the host.
enum class HostCommand {
  Remove,                // the file (or empty folder) at the path
  MoveWithoutReplacing,  // the file at the path to the target, replacing nothing there
  MoveReplacing,         // the file at the path to the target, in place of what is there
  MakeWritable,          // clears the read-only attribute of the file at the path
  EndLinesWithCrLf,      // puts a CR before each LF of the file at the path that has none
  // On a host with owners: the host's rules refuse a file or folder that
  // other accounts could change.
  KeepOthersFromWriting,        // clears the group and other write bits of the file at the path
  KeepOthersFromWritingFolder,  // the same of the folder that holds the entry at the path
  GiveToRunUser,                // makes the run's user the owner of the file at the path
  MakeFileOfItsOwn,             // puts a copy of the file, with this one name, in its place
};

using FileHandle = std::uint16_t;

enum FileAttribute : std::uint8_t {
  ReadOnlyAttribute = 0x01,
  HiddenAttribute = 0x02,
  SystemAttribute = 0x04,
  VolumeLabelAttribute = 0x08,
  DirectoryAttribute = 0x10,
  ArchiveAttribute = 0x20,
};

// Open mode byte of the open service: access in the low bits, sharing in
// bits 4 to 6.
enum OpenModeByte : std::uint8_t {
  ReadAccess = 0x00,
  WriteAccess = 0x01,
  ReadWriteAccess = 0x02,
  CompatibilitySharing = 0x00,
  DenyNoneSharing = 0x40,
};

enum class SeekOrigin { Start, Current, End };

struct DosVersion {
  std::uint8_t major;
  std::uint8_t minor;
};

struct LocalDate {
  int year;   // e.g. 1993
  int month;  // 1 to 12
  int day;    // 1 to 31
};

// A file's time as a directory search tells it: local time to two seconds,
// packed as DOS keeps it (date: years from 1980, month, day; time: hours,
// minutes, seconds halved). A date of 0 is no time the host could tell.
struct DosStamp {
  std::uint16_t date = 0;
  std::uint16_t time = 0;
};

// One match of a directory search: the name without its directory, in 8.3
// form, its attributes and when it was last written.
struct FoundFile {
  std::string name;
  std::uint8_t attributes;
  DosStamp written;
};

// The services for files, drives and directories: all that the channels
// need of a disk. Paths handed to them are full DOS paths as the channel
// layer's name rules make them: "C:\BBS\FILES.DIR", drive letter, colon,
// backslashes, upper case, 8.3 names. Drives are numbered 0 for A, 1 for B,
// and so on.
class DosFileServices {
 public:
  virtual ~DosFileServices() = default;

  virtual DosVersion version() = 0;
  virtual std::uint8_t currentDrive() = 0;
  // Whether the drive exists (the free-space service answers for it).
  virtual bool driveExists(std::uint8_t drive) = 0;
  // The current directory of a drive, without drive and leading backslash:
  // "" for the root, "BBS\FILES" below it.
  virtual DosResult<std::string> currentDirectory(std::uint8_t drive) = 0;

  virtual DosResult<FileHandle> open(const std::string& path, std::uint8_t modeByte) = 0;
  // Creates the file, or empties an existing one, and opens it for reading
  // and writing in compatibility mode.
  virtual DosResult<FileHandle> create(const std::string& path, std::uint8_t attributes) = 0;
  virtual DosResult<void> close(FileHandle handle) = 0;
  // Reads up to buffer.size() bytes; 0 means the end of the file.
  virtual DosResult<std::size_t> read(FileHandle handle, std::span<std::uint8_t> buffer) = 0;
  // Writes the bytes and answers how many the file took; fewer than offered
  // means the disk is full. Writing no bytes cuts the file at the position.
  virtual DosResult<std::size_t> write(FileHandle handle, std::span<const std::uint8_t> bytes) = 0;
  // Answers the new position. One that 32 bits cannot hold (a host file of
  // 4 GiB or more) is refused with InvalidFunction.
  virtual DosResult<std::uint32_t> seek(FileHandle handle, std::int32_t offset,
                                        SeekOrigin origin) = 0;
  // The file's length, its position left as it was; one that 32 bits
  // cannot hold is kLengthBeyondDos. DOS asks by seeking to the end and
  // back, which this does; a host that can tell it at once does so.
  static constexpr std::uint64_t kLengthBeyondDos = ~std::uint64_t{0};
  virtual DosResult<std::uint64_t> length(FileHandle handle) {
    auto here = seek(handle, 0, SeekOrigin::Current);
    if (!here) return std::unexpected(here.error());
    auto end = seek(handle, 0, SeekOrigin::End);
    const bool beyond = !end && !end.error().critical() && end.error().code == InvalidFunction;
    if (!end && !beyond) return std::unexpected(end.error());
    auto back = seek(handle, static_cast<std::int32_t>(*here), SeekOrigin::Start);
    if (!back) return std::unexpected(back.error());
    return beyond ? kLengthBeyondDos : *end;
  }
  // Puts the file `replacement` in the place of the file `target`, in one
  // step: the name holds the old file until it holds the new one, a crash
  // leaves one or the other, and a refusal leaves both as they were. The new
  // file keeps the host name and the attributes of the file it replaces.
  // With a `backup` (a path in the target's folder) the old file itself
  // takes that name in the same step, in place of any file there: at no
  // moment is there neither the target nor the backup, and a refusal leaves
  // the backup as it was too.
  virtual ReplacementResult replace(const std::string& target, const std::string& replacement,
                                    const std::optional<std::string>& backup) = 0;
  // What a replacement of `target` that keeps it as `backup` would refuse of
  // the backup name, asked without changing anything: the rules replace
  // refuses it by. None when nothing would be refused.
  virtual std::optional<HostRefusal> wouldRefuseBackup(const std::string& target,
                                                       const std::string& backup) = 0;
  // What a service would answer for the file when it is wanted for `use`,
  // asked without changing anything: the same rules the services refuse by.
  // For writing, a missing file is judged as creating it would be. None when
  // nothing would be refused.
  virtual std::optional<HostRefusal> wouldRefuse(const std::string& path, FileUse use) = 0;
  // The command line that does `command` on this host to the file a path
  // names (or to where it would be made, when it is missing), with `target`
  // for a move, each as the host's own path, quoted for the host's shell so
  // that it can be typed as it stands. None when a path has no place on the
  // host.
  virtual std::optional<std::string> commandLine(HostCommand command, const std::string& path,
                                                 const std::string& target) = 0;
  // The host's own path of the file a path names, or of where it would be
  // made, unquoted: where a run looked for it. None when the path has no
  // place on the host.
  virtual std::optional<std::string> hostPath(const std::string& path) = 0;
  // Directory search. The pattern may hold "*" and "?" in its last name.
  // Hidden, system and directory entries match only when their bits are in
  // `attributes`; read-only and archive entries always match. No more
  // matches is NoMoreFiles (first search: FileNotFound or NoMoreFiles).
  virtual DosResult<FoundFile> findFirst(const std::string& pattern, std::uint8_t attributes) = 0;
  virtual DosResult<FoundFile> findNext() = 0;
};

// The rest of what a run needs of its host: standard output (the console),
// standard error (maybe the system journal), the clock and the keyboard.
// None of these fails.
class DosSystemServices {
 public:
  virtual ~DosSystemServices() = default;

  // Direct console output of one byte to standard output.
  virtual void consoleOut(std::uint8_t byte) = 0;
  // The bytes of one console write, in order. A terminal shows them at once;
  // standard output that is no terminal may get them later, a line at a time,
  // but before any byte of standard error and before the run waits or ends.
  virtual void consoleWrite(std::span<const std::uint8_t> bytes) {
    for (std::uint8_t byte : bytes) consoleOut(byte);
  }
  // Writes out the console bytes still held: the run is ending.
  virtual void consoleFlush() {}
  // Writes the bytes to standard error (handle 2), where a run that has no
  // console yet says why it ends.
  virtual void errorWrite(std::span<const std::uint8_t> bytes) = 0;

  // Whether standard error is the system journal, which takes a priority
  // prefix at the start of a line.
  virtual bool standardErrorIsJournal() { return false; }

  // What ends a line of text that the host's tools read: LF, or CR LF.
  virtual std::string_view textLineEnd() { return "\n"; }

  virtual LocalDate localDate() = 0;
  // Whether standard input (handle 0) or standard output (handle 1) is the
  // console rather than redirected.
  virtual bool isConsole(FileHandle handle) = 0;
  // Throws away keys typed ahead; never waits for one.
  virtual void discardTypeAhead() = 0;
  virtual void pauseBriefly() = 0;
};

// Both kinds of services, as one run uses them. An object that implements
// both (the in-memory fake) stands for the pair.
struct DosServices {
  DosServices(DosFileServices& fileServices, DosSystemServices& systemServices)
      : files(fileServices), system(systemServices) {}
  template <class Both>
  requires std::derived_from<Both, DosFileServices> && std::derived_from<Both, DosSystemServices>
  DosServices(Both& both) : files(both), system(both) {}

  DosFileServices& files;
  DosSystemServices& system;
};

}  // namespace queldar::platform
