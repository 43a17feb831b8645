// An in-memory DOS for tests: drives, directories and files in maps, DOS
// error answers, sharing modes, disk capacity, injected faults and a record
// of every call, so tests can check both the end state and the calls made.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/DosSearch.h"
#include "platform/DosServices.h"

namespace queldar::fake {

// One value per service that can fail; faults and the call record use them.
enum class CallKind {
  Open,
  Create,
  Close,
  Read,
  Write,
  Seek,
  Replace,
  FindFirst,
  FindNext,
  CurrentDirectory,
};
inline constexpr std::size_t kCallKindCount = 10;

// One call of a service that can fail, as it was made and answered.
struct Call {
  CallKind kind;
  std::string path;    // open, create, find first: the path or pattern; replace: the new file
  std::string target;  // replace: the file replaced
  std::string backup;  // replace: the backup name, if one was asked for
  platform::FileHandle handle = 0;  // close, read, write, seek; open and create: the new handle
  std::size_t bytes = 0;            // read: buffer size; write: bytes offered
  std::size_t done = 0;             // read: bytes given; write: bytes taken
  std::uint8_t mode = 0;            // open: the mode byte; create: the attributes
  bool failed = false;
  platform::DosFailure failure{0, 0};  // when failed
  // A failed replace: the half that refused.
  platform::ReplacementHalf half = platform::ReplacementHalf::Removal;
};

enum class Persistence { Once, FromThenOn };

// What a power cut leaves of the bytes written since a file's last sync.
enum class UnsyncedBytes { Lost, Torn };

// How the services answer, where DOS leaves room:
// - Paths handed to the services are used exactly as given (upper case is
//   the caller's duty); the scene-setting helpers upper-case for convenience.
// - A bad drive answers InvalidDrive, a missing or non-directory parent
//   PathNotFound, a missing file FileNotFound. A free handle is looked for
//   before anything else (TooManyOpenFiles); handles are numbered from 5.
// - Access denied: a directory opened, created or replaced; a read-only file
//   opened for writing, created over or replaced; a file held elsewhere
//   (with the hold's extended error); a replacement of or by a file that is
//   open anywhere (extended SharingViolation); what a rule of the host's
//   refuses (refuseAsHost).
// - Replace refuses the file replaced as a delete would (its removal half),
//   then the new file as a rename would (its move half), then a backup name
//   as wouldRefuseBackup says (its backup part); it then moves the new file
//   onto the name in one step, and the name keeps its attributes. With a
//   backup, the old file, attributes and all, takes the backup name in the
//   same step, in place of what was there.
// - wouldRefuseBackup: a backup name must be in the target's folder and not
//   be the target; a file there is refused as the file replaced is, and by a
//   host rule set on it (refuseAsHost) whatever the rule.
// - Sharing, judged against every open of the same file (ours and those made
//   elsewhere), refused as AccessDenied with extended SharingViolation: when
//   either open is in compatibility mode, a writer on either side conflicts;
//   besides, each open's deny mode (all, write, read) keeps out the other's
//   access. Deny none takes nothing. Before DOS 3.0 only mode bytes 0 to 2
//   are valid (others answer 12, invalid access code).
// - Create makes or empties the file with the attributes given and opens it
//   read-write in compatibility mode; a wildcard in the name is PathNotFound.
// - A seek before the start of the file, or to a position beyond 32 bits, is
//   refused with InvalidFunction.
// - Writes beyond a drive's capacity are taken short, keeping what fits; a
//   zero-byte write cuts (or extends) the file at the position.
// - Searches give matches in name order, "*" filling its field with "?",
//   "?" matching any character including the blank padding; a pattern
//   without a dot matches only names without an extension. First search with
//   no match: FileNotFound; findNext past the last: NoMoreFiles.
// - wouldRefuse answers what open (in compatibility mode), create and
//   replace answer (a removal: as its removal half), with the rule behind each of their refusals: a
//   directory is no file, the read-only attribute, a file held elsewhere or
//   open in a conflicting mode, and the host's rules set here. It is no call
//   of the record. commandLine answers DOS commands (DEL, RD, MOVE /-Y,
//   ATTRIB -R, EOL CRLF for the line ends, NOWRITE, OWN and COPY OWN for the
//   rules of a host with owners) with the full DOS paths, which
//   stand for the host's own here, as hostPath answers them.
class FakeDos : public platform::DosFileServices, public platform::DosSystemServices {
 public:
  // Drive C: with an empty root, current; DOS 6.22; 1993-04-07.
  FakeDos();

  // ---- Setting the scene (paths: full DOS paths, upper-cased here) ----
  void addDrive(char letter);
  void setCurrentDrive(char letter);
  // Directory without drive and leading backslash ("" root, "BBS\FILES");
  // the directory is made if it does not exist.
  void setCurrentDirectory(char letter, const std::string& directory);
  void setVersion(std::uint8_t major, std::uint8_t minor);
  void setLocalDate(platform::LocalDate date);
  void setIsConsole(platform::FileHandle handle, bool console);
  void setStandardErrorIsJournal(bool journal);
  // What ends a line of the host's text: LF unless set (CR LF on Windows).
  void setTextLineEnd(std::string lineEnd) { textLineEnd_ = std::move(lineEnd); }
  // At most this many handles open at once (DOS's FILES= less the five
  // standard handles); an open or create beyond it answers TooManyOpenFiles.
  void setHandleLimit(std::size_t limit);
  // Total bytes the files of the drive may hold; writes beyond are taken short.
  void setCapacity(char letter, std::size_t bytes);

  // Parent directories are made as needed.
  void addDirectory(const std::string& path);
  void addFile(const std::string& path, std::string_view bytes, std::uint8_t attributes = 0);
  bool exists(const std::string& path) const;  // file or directory
  // The bytes of a file; empty when it does not exist (check exists()).
  std::string contents(const std::string& path) const;
  std::uint8_t attributes(const std::string& path) const;
  void setAttributes(const std::string& path, std::uint8_t attributes);
  std::vector<std::string> files() const;  // every file's full path, sorted
  // A file of the scene taken away, or given another name, at once: no
  // service, no call of the record, no fault.
  void deleteFromScene(const std::string& path);
  void moveInScene(const std::string& from, const std::string& to);
  std::size_t usedBytes(char letter) const;

  // "Another program" holds the file: every open, create and replacement
  // of it is refused with AccessDenied and this extended error (32 sharing,
  // 33 lock violation) until released.
  void holdElsewhere(const std::string& path, std::uint16_t extended);
  void releaseElsewhere(const std::string& path);
  // "Another program" opens the file with this mode byte; later opens are
  // judged against it by the sharing rules above. Answers as open() would.
  platform::DosResult<void> openElsewhere(const std::string& path, std::uint8_t modeByte);
  // A rule of a Linux host's refuses the file, or for a folder's reason the
  // names in the folder, as access denied: Link, SeveralNames and
  // OtherOwner an open for writing or a create over the file; UnsafeLink
  // every use of it; UntrustedConfiguration its use as the configuration;
  // FolderNotWritable making a file in the folder and
  // removing or replacing one there; StickyFolder removing or replacing one
  // there; Writer (another program writes the file) removing or replacing
  // it, with extended SharingViolation. (Directories, the read-only attribute and files held
  // elsewhere are refused by the rules above.)
  void refuseAsHost(const std::string& path, platform::RefusalReason reason);
  // When a directory search says the file was last written (none until set).
  void stampFile(const std::string& path, platform::DosStamp written);

  // ---- Faults ----
  // The nth call (1-based, counted per kind from construction) fails with
  // the failure; with FromThenOn every later call of the kind fails too.
  // A failed call changes nothing but the call record, save that a failed
  // close still gives up its handle, as the host's close does.
  void failCall(CallKind kind, std::size_t nth, platform::DosFailure failure,
                Persistence persistence = Persistence::Once);
  // The same for the nth replace, refused in the half given.
  void failReplace(std::size_t nth, platform::ReplacementHalf half, platform::DosFailure failure,
                   Persistence persistence = Persistence::Once);
  // The nth call of the kind throws std::bad_alloc instead of being made, as
  // the code about to make it would when memory runs out there.
  void throwOutOfMemory(CallKind kind, std::size_t nth);
  // The nth write takes at most `taken` bytes (a full disk at that moment).
  void shortWrite(std::size_t nth, std::size_t taken);
  void clearFaults();
  // Runs once, right after the next call that the fake refuses by one of
  // its rules, with the reason: the host changing between a failure and the
  // run's telling of it.
  void afterNextRefusal(std::function<void(FakeDos&)> change) {
    afterNextRefusal_ = std::move(change);
  }
  // A device error that the critical-error hook failed: FailOnCritical with
  // the error class (19 to 31) as the extended error.
  static platform::DosFailure criticalError(std::uint16_t extended, bool characterDevice = false);

  // ---- Power cuts ----
  // The model: written bytes stay unsynced until a handle open for writing
  // on the file is closed (the host syncs a written file at its close);
  // creating and replacing files (and the scene's moves) take effect on the
  // disk at once (the host syncs the directory after a replacement). A cut keeps every
  // file's
  // bytes of its last sync; with Torn, also the first half of the changes
  // made since, the one after them cut in half. From then on every call
  // fails with drive not ready and changes nothing.
  // The power goes once `calls` calls have been made, before the next one.
  void cutPowerAfter(std::size_t calls, UnsyncedBytes fate);
  void cutPowerNow(UnsyncedBytes fate);
  bool poweredOff() const { return poweredOff_; }

  // ---- What happened ----
  const std::vector<Call>& calls() const { return calls_; }
  std::size_t callCount(CallKind kind) const { return counts_[static_cast<std::size_t>(kind)]; }
  std::size_t openHandleCount() const { return handles_.size(); }
  const std::string& console() const { return console_; }
  const std::string& errorOutput() const { return errorOutput_; }
  // For each call, the console length when it was made, so its order against
  // console output shows.
  const std::vector<std::size_t>& typeAheadDiscards() const { return typeAheadDiscards_; }
  const std::vector<std::size_t>& pauses() const { return pauses_; }
  // How often the console was flushed, and its length at the last flush;
  // kept without memory, for runs whose allocations are made to fail.
  std::size_t consoleFlushCount() const { return consoleFlushCount_; }
  std::size_t lastConsoleFlush() const { return lastConsoleFlush_; }

  // ---- The file services ----
  platform::DosVersion version() override;
  std::uint8_t currentDrive() override;
  bool driveExists(std::uint8_t drive) override;
  platform::DosResult<std::string> currentDirectory(std::uint8_t drive) override;
  platform::DosResult<platform::FileHandle> open(const std::string& path,
                                                 std::uint8_t modeByte) override;
  platform::DosResult<platform::FileHandle> create(const std::string& path,
                                                   std::uint8_t attributes) override;
  platform::DosResult<void> close(platform::FileHandle handle) override;
  platform::DosResult<std::size_t> read(platform::FileHandle handle,
                                        std::span<std::uint8_t> buffer) override;
  platform::DosResult<std::size_t> write(platform::FileHandle handle,
                                         std::span<const std::uint8_t> bytes) override;
  platform::DosResult<std::uint32_t> seek(platform::FileHandle handle, std::int32_t offset,
                                          platform::SeekOrigin origin) override;
  platform::ReplacementResult replace(const std::string& target, const std::string& replacement,
                                      const std::optional<std::string>& backup) override;
  std::optional<platform::HostRefusal> wouldRefuse(const std::string& path,
                                                   platform::FileUse use) override;
  std::optional<platform::HostRefusal> wouldRefuseBackup(const std::string& target,
                                                         const std::string& backup) override;
  std::optional<std::string> commandLine(platform::HostCommand command, const std::string& path,
                                         const std::string& target) override;
  std::optional<std::string> hostPath(const std::string& path) override;
  platform::DosResult<platform::FoundFile> findFirst(const std::string& pattern,
                                                     std::uint8_t attributes) override;
  platform::DosResult<platform::FoundFile> findNext() override;

  // ---- The console, standard error, clock and keyboard ----
  void consoleOut(std::uint8_t byte) override;
  // Holds nothing back: only recorded.
  void consoleFlush() override;
  void errorWrite(std::span<const std::uint8_t> bytes) override;
  bool standardErrorIsJournal() override;
  std::string_view textLineEnd() override { return textLineEnd_; }
  platform::LocalDate localDate() override;
  bool isConsole(platform::FileHandle handle) override;
  void discardTypeAhead() override;
  void pauseBriefly() override;

 private:
  struct Node {
    bool directory = false;
    std::uint8_t attributes = 0;
    // Every change of a file's bytes goes through writeAt() or resize(),
    // which keep what a power cut would leave.
    std::string bytes;
    std::optional<std::string> synced;  // none: `bytes` are all synced
    struct Change {
      std::size_t position;  // a write: where; a resize: the new size
      std::string written;
      bool resize;
    };
    std::vector<Change> unsynced;
    platform::DosStamp written;  // as stampFile set it
  };
  struct Drive {
    std::string currentDirectory;
    std::optional<std::size_t> capacity;
  };
  // One open of a file. Opens made "elsewhere" have no handle.
  struct OpenFile {
    std::string path;
    std::uint8_t access = 0;   // 0 read, 1 write, 2 read and write
    std::uint8_t sharing = 0;  // 0 compatibility, 1 deny all, 2 deny write, 3 deny read, 4 none
    std::uint32_t position = 0;
  };
  struct Fault {
    std::size_t nth;
    platform::DosFailure failure;
    Persistence persistence;
    platform::ReplacementHalf half = platform::ReplacementHalf::Removal;
  };

  // Every service that can fail starts here: the call is counted and
  // recorded, and an injected fault answers instead of the service. A later
  // power cut after call N hooks in here too.
  Call& beginCall(CallKind kind);
  // Marks the current call failed and answers the failure.
  std::unexpected<platform::DosFailure> fail(Call& call, platform::DosFailure failure);

  static std::string parentOf(const std::string& path);
  static std::string nameOf(const std::string& path);
  bool pathDriveExists(const std::string& path) const;
  bool directoryExists(const std::string& path) const;
  // Why a path cannot be used for a file at all (bad drive, missing
  // directory), or nothing.
  std::optional<platform::DosFailure> locate(const std::string& path) const;
  // Why an open with this mode byte is refused, or nothing (and `open` set).
  std::optional<platform::HostRefusal> refuseOpen(const std::string& path, std::uint8_t modeByte,
                                                  OpenFile& open) const;
  // Why the file of a path that can be used (locate) is refused for the use,
  // with `access` and `sharing` for an open; the rule behind it where there
  // is one. For writing, a missing file is judged as making it.
  std::optional<platform::HostRefusal> refuseUse(const std::string& path, platform::FileUse use,
                                                 std::uint8_t access, std::uint8_t sharing) const;
  // What a replacement of `target` refuses of the backup name.
  std::optional<platform::HostRefusal> refuseBackup(const std::string& target,
                                                    const std::string& backup) const;
  std::optional<platform::DosFailure> sharingConflict(const std::string& path, std::uint8_t access,
                                                      std::uint8_t sharing) const;
  // Any open of the file, ours or elsewhere, or a hold: a replacement refuses.
  std::optional<platform::DosFailure> inUse(const std::string& path) const;
  OpenFile* handleOf(platform::FileHandle handle);
  platform::DosResult<platform::FileHandle> allocateHandle(OpenFile open, Call& call);
  std::size_t roomOn(const std::string& path) const;
  void writeAt(Node& node, std::size_t position, std::span<const std::uint8_t> bytes);
  void resize(Node& node, std::size_t size);
  static void sync(Node& node);

  std::map<char, Drive> drives_;
  std::map<std::string, Node> nodes_;  // key: full path; drive roots are implicit
  std::map<platform::FileHandle, OpenFile> handles_;
  std::vector<OpenFile> elsewhere_;
  std::map<std::string, std::uint16_t> holds_;
  std::map<std::string, platform::RefusalReason> hostRules_;
  char currentDrive_ = 'C';
  platform::DosVersion version_{6, 22};
  platform::LocalDate date_{1993, 4, 7};
  bool stdinConsole_ = false;
  bool stdoutConsole_ = false;
  bool journal_ = false;
  std::string textLineEnd_ = "\n";
  std::size_t handleLimit_ = 15;

  platform::SearchMatches matches_;  // what findNext still has to give

  std::map<CallKind, std::vector<Fault>> faults_;
  std::map<std::size_t, std::size_t> shortWrites_;
  std::optional<std::pair<CallKind, std::size_t>> outOfMemory_;  // nth write -> bytes taken
  std::vector<Call> calls_;
  std::size_t counts_[kCallKindCount] = {};

  struct PendingCut {
    std::size_t calls;
    UnsyncedBytes fate;
  };
  std::optional<PendingCut> pendingCut_;
  std::function<void(FakeDos&)> afterNextRefusal_;
  bool poweredOff_ = false;

  std::string console_;
  std::string errorOutput_;
  std::vector<std::size_t> typeAheadDiscards_;
  std::vector<std::size_t> pauses_;
  std::size_t consoleFlushCount_ = 0;
  std::size_t lastConsoleFlush_ = 0;
};

}  // namespace queldar::fake
