/*
 * Answers DOS file, drive and console services from memory, for a scene that a test sets up and
 * can make fail. Files and folders live in nodes_, keyed by full upper-case path; the scene
 * methods fold case themselves, while the services look paths up as given. A service that can fail
 * opens with beginCall, which records and numbers the call and applies armed faults, then judges
 * the request against drives, host rules, holds and open handles, and reports its own refusals
 * through fail. Written bytes stay unsynced until a close, and a power cut takes a node back to
 * what was durable.
 */
#include "fake/FakeDos.h"

#include <algorithm>
#include <limits>
#include <new>
#include <utility>

#include "platform/DosNameBytes.h"
#include "platform/HostNames.h"

namespace queldar::fake {

using platform::DosFailure;
using platform::DosResult;
using platform::dosUpper;
using platform::FileHandle;

namespace {

// What DOS answers for an access or sharing code it does not know.
constexpr std::uint16_t kInvalidAccessCode = 12;
constexpr FileHandle kFirstHandle = 5;  // 0 to 4 are the standard handles

// These codes are the fields of an open's mode byte as refuseOpen splits it: access in the low
// three bits, sharing in bits 4 to 6.
constexpr std::uint8_t kReadAccess = 0;
constexpr std::uint8_t kWriteAccess = 1;
constexpr std::uint8_t kCompatibility = 0;
constexpr std::uint8_t kDenyAll = 1;
constexpr std::uint8_t kDenyWrite = 2;
constexpr std::uint8_t kDenyRead = 3;
constexpr std::uint8_t kDenyNone = 4;

bool hasWildcard(std::string_view name) { return name.find_first_of("*?") != name.npos; }

// Both tests are by exclusion, so read-write access, code 2, counts as writing and as reading.
bool writes(std::uint8_t access) { return access != kReadAccess; }
bool reads(std::uint8_t access) { return access != kWriteAccess; }

// Whether an open with `sharing` keeps out another open with `access`.
bool denies(std::uint8_t sharing, std::uint8_t access) {
  switch (sharing) {
    case kDenyAll: return true;
    case kDenyWrite: return writes(access);
    case kDenyRead: return reads(access);
    // Deny-none and compatibility mode deny nothing here; sharingConflict adds the stricter rule
    // for compatibility mode.
    default: return false;
  }
}

}  // namespace

FakeDos::FakeDos() {
  // The subscript alone creates the entry, so drive C exists before a test adds any drive.
  drives_['C'];
  // The record is the test's, not the program's: room for a short run's
  // calls is made up front, so that the allocations a test makes fail are
  // the program's own, wherever its calls fall.
  calls_.reserve(64);
}

// ---- Setting the scene ----

void FakeDos::addDrive(char letter) { drives_[dosUpper(letter)]; }

void FakeDos::setCurrentDrive(char letter) { currentDrive_ = dosUpper(letter); }

// The directory is given without drive or leading backslash: "A\B" on C also creates C:\A\B and
// its parents. An empty string means the root, which needs no node.
void FakeDos::setCurrentDirectory(char letter, const std::string& directory) {
  letter = dosUpper(letter);
  const std::string dir = dosUpper(directory);
  drives_[letter].currentDirectory = dir;
  if (!dir.empty()) addDirectory(std::string{letter} + ":\\" + dir);
}

void FakeDos::setVersion(std::uint8_t major, std::uint8_t minor) { version_ = {major, minor}; }
void FakeDos::setLocalDate(platform::LocalDate date) { date_ = date; }

// Handles other than 0 and 1 are ignored here, and isConsole answers false for them.
void FakeDos::setIsConsole(FileHandle handle, bool console) {
  if (handle == 0) stdinConsole_ = console;
  if (handle == 1) stdoutConsole_ = console;
}

void FakeDos::setHandleLimit(std::size_t limit) { handleLimit_ = limit; }

void FakeDos::setCapacity(char letter, std::size_t bytes) {
  drives_[dosUpper(letter)].capacity = bytes;
}

void FakeDos::addDirectory(const std::string& path) {
  // Keys in nodes_ carry no trailing backslash, so "c:\a\" is stored as "C:\A".
  std::string p = dosUpper(path);
  while (p.size() > 2 && p.back() == '\\') p.pop_back();
  if (p.size() <= 2) return;  // a drive root
  // Parents come first: "C:\A\B" adds "C:\A", whose own parent "C:" ends the recursion. This keeps
  // every added path reachable for locate, which wants the parent folder to exist.
  addDirectory(parentOf(p));
  Node& node = nodes_[p];
  node.directory = true;
  node.attributes = platform::DirectoryAttribute;
}

// A file already at this path is replaced outright, without the refusals a program's write would
// meet. The new node has no saved durable copy, so its bytes survive a power cut.
void FakeDos::addFile(const std::string& path, std::string_view bytes, std::uint8_t attributes) {
  const std::string p = dosUpper(path);
  addDirectory(parentOf(p));
  nodes_[p] = Node{false, attributes, std::string{bytes}, {}, {}, {}};
}

// True for folders too, but not for a drive root, which has no node.
bool FakeDos::exists(const std::string& path) const { return nodes_.contains(dosUpper(path)); }

std::string FakeDos::contents(const std::string& path) const {
  const auto it = nodes_.find(dosUpper(path));
  // A missing file and an empty one both give an empty string; exists tells them apart.
  return it == nodes_.end() ? std::string{} : it->second.bytes;
}

std::uint8_t FakeDos::attributes(const std::string& path) const {
  const auto it = nodes_.find(dosUpper(path));
  return it == nodes_.end() ? 0 : it->second.attributes;
}

void FakeDos::setAttributes(const std::string& path, std::uint8_t attributes) {
  const auto it = nodes_.find(dosUpper(path));
  if (it == nodes_.end()) return;
  // A folder keeps its directory bit whatever is passed, so the attributes stay in step with
  // node.directory.
  it->second.attributes =
      it->second.directory ? (attributes | platform::DirectoryAttribute) : attributes;
}

void FakeDos::deleteFromScene(const std::string& path) { nodes_.erase(dosUpper(path)); }

void FakeDos::moveInScene(const std::string& from, const std::string& to) {
  auto node = nodes_.extract(dosUpper(from));
  if (node.empty()) return;
  node.key() = dosUpper(to);
  // addDirectory may insert into nodes_ here because the moved node is already out of the
  // container, held by the extracted handle.
  addDirectory(parentOf(node.key()));
  nodes_.insert(std::move(node));
}

std::vector<std::string> FakeDos::files() const {
  std::vector<std::string> out;
  for (const auto& [path, node] : nodes_)
    if (!node.directory) out.push_back(path);
  return out;
}

// Counts the present length of each file, synced or not, and nothing for folders. roomOn measures
// a drive's free space with it.
std::size_t FakeDos::usedBytes(char letter) const {
  letter = dosUpper(letter);
  std::size_t used = 0;
  for (const auto& [path, node] : nodes_)
    if (!node.directory && path[0] == letter) used += node.bytes.size();
  return used;
}

// The extended code is what a refused open or removal reports while the hold lasts. Holding a path
// again replaces its code.
void FakeDos::holdElsewhere(const std::string& path, std::uint16_t extended) {
  holds_[dosUpper(path)] = extended;
}

void FakeDos::releaseElsewhere(const std::string& path) { holds_.erase(dosUpper(path)); }

// Another program's open is judged by the same rules as the program's own, but it makes no call
// record and takes no handle, so call numbers for faults do not shift.
DosResult<void> FakeDos::openElsewhere(const std::string& path, std::uint8_t modeByte) {
  OpenFile open;
  if (auto refusal = refuseOpen(dosUpper(path), modeByte, open))
    return std::unexpected(refusal->told());
  elsewhere_.push_back(open);
  return {};
}

void FakeDos::refuseAsHost(const std::string& path, platform::RefusalReason reason) {
  // Folded to the form that parentOf returns, since refuseUse looks up folder rules by it: "C:\"
  // becomes "C:", the parent of "C:\NAME". A path has one rule, the last one set.
  std::string p = dosUpper(path);
  while (p.size() > 2 && p.back() == '\\') p.pop_back();
  hostRules_.insert_or_assign(p, reason);
}

void FakeDos::stampFile(const std::string& path, platform::DosStamp written) {
  // The file must already be in the scene, since at throws std::out_of_range for a missing key.
  nodes_.at(dosUpper(path)).written = written;
}

// ---- Faults ----

void FakeDos::failCall(CallKind kind, std::size_t nth, DosFailure failure,
                       Persistence persistence) {
  // nth counts calls of this kind from 1 over the life of the fake, not from the moment of arming.
  // Where several faults fit one call, the one added first wins.
  faults_[kind].push_back(Fault{nth, failure, persistence});
}

void FakeDos::failReplace(std::size_t nth, platform::ReplacementHalf half, DosFailure failure,
                          Persistence persistence) {
  faults_[CallKind::Replace].push_back(Fault{nth, failure, persistence, half});
}

// Keyed by the number of the write call, and calls that fail or write no bytes are counted as
// well.
void FakeDos::shortWrite(std::size_t nth, std::size_t taken) { shortWrites_[nth] = taken; }

// One such fault is pending at a time; beginCall drops it as it throws.
void FakeDos::throwOutOfMemory(CallKind kind, std::size_t nth) { outOfMemory_ = {kind, nth}; }

void FakeDos::clearFaults() {
  faults_.clear();
  shortWrites_.clear();
}

DosFailure FakeDos::criticalError(std::uint16_t extended, bool characterDevice) {
  return DosFailure{platform::FailOnCritical, extended, characterDevice};
}

// ---- The services ----

platform::DosVersion FakeDos::version() { return version_; }

// Drives are numbered from 0 for A, so C is 2.
std::uint8_t FakeDos::currentDrive() { return static_cast<std::uint8_t>(currentDrive_ - 'A'); }

bool FakeDos::driveExists(std::uint8_t drive) {
  return drive < 26 && drives_.contains(static_cast<char>('A' + drive));
}

DosResult<std::string> FakeDos::currentDirectory(std::uint8_t drive) {
  Call& call = beginCall(CallKind::CurrentDirectory);
  // The record names the drive before any failure is returned. A number of 26 or more has no
  // letter and leaves the path empty.
  call.path = drive < 26 ? std::string{static_cast<char>('A' + drive), ':'} : std::string{};
  if (call.failed) return std::unexpected(call.failure);
  if (!driveExists(drive))
    return fail(call, DosFailure{platform::InvalidDrive, platform::InvalidDrive});
  return drives_.at(static_cast<char>('A' + drive)).currentDirectory;
}

DosResult<FileHandle> FakeDos::open(const std::string& path, std::uint8_t modeByte) {
  Call& call = beginCall(CallKind::Open);
  call.path = path;
  call.mode = modeByte;
  // The arguments are recorded before this test, so a call that fails by an armed fault still
  // shows what was asked.
  if (call.failed) return std::unexpected(call.failure);
  OpenFile open;
  if (auto refusal = refuseOpen(path, modeByte, open)) return fail(call, refusal->told());
  return allocateHandle(open, call);
}

DosResult<FileHandle> FakeDos::create(const std::string& path, std::uint8_t attributes) {
  Call& call = beginCall(CallKind::Create);
  call.path = path;
  call.mode = attributes;
  if (call.failed) return std::unexpected(call.failure);
  // All refusals come before the first change, so a refused create leaves an existing file with
  // its bytes.
  if (auto refusal = locate(path)) return fail(call, *refusal);
  if (hasWildcard(nameOf(path)))
    return fail(call, DosFailure{platform::PathNotFound, platform::PathNotFound});
  if (handles_.size() >= handleLimit_)
    return fail(call, DosFailure{platform::TooManyOpenFiles, platform::TooManyOpenFiles});
  // Create asks for read-write access in compatibility mode, so any other open of the file,
  // whatever its sharing, refuses it.
  if (auto refusal =
          refuseUse(path, platform::FileUse::Write, platform::ReadWriteAccess, kCompatibility))
    return fail(call, refusal->told());
  const auto it = nodes_.find(path);
  if (it != nodes_.end()) {
    // The truncation is unsynced like a write: a power cut before the close can bring the old
    // bytes back.
    resize(it->second, 0);
    // The directory bit is masked out because create makes files only.
    it->second.attributes = attributes & ~platform::DirectoryAttribute;
  } else {
    nodes_[path] = Node{
        false, static_cast<std::uint8_t>(attributes & ~platform::DirectoryAttribute), {}, {}, {},
        {}};
  }
  return allocateHandle(OpenFile{path, platform::ReadWriteAccess, kCompatibility, 0}, call);
}

DosResult<void> FakeDos::close(FileHandle handle) {
  Call& call = beginCall(CallKind::Close);
  call.handle = handle;
  if (call.failed) {
    // A failed close still gives up the handle, but does not sync, so what was written through it
    // can be lost in a later power cut.
    handles_.erase(handle);
    return std::unexpected(call.failure);
  }
  const OpenFile* open = handleOf(handle);
  if (!open) return fail(call, DosFailure{platform::InvalidHandle, platform::InvalidHandle});
  // The point where a file's written bytes become durable.
  if (writes(open->access))
    if (const auto it = nodes_.find(open->path); it != nodes_.end()) sync(it->second);
  handles_.erase(handle);
  return {};
}

DosResult<std::size_t> FakeDos::read(FileHandle handle, std::span<std::uint8_t> buffer) {
  Call& call = beginCall(CallKind::Read);
  call.handle = handle;
  call.bytes = buffer.size();
  if (call.failed) return std::unexpected(call.failure);
  OpenFile* open = handleOf(handle);
  if (!open) return fail(call, DosFailure{platform::InvalidHandle, platform::InvalidHandle});
  if (!reads(open->access))
    return fail(call, DosFailure{platform::AccessDenied, platform::AccessDenied});
  const std::string& bytes = nodes_.at(open->path).bytes;
  // A seek may have gone past the end. Clamping keeps the subtraction on the next line from
  // wrapping: with 10 bytes and position 20, from is 10 and n is 0.
  const std::size_t from = std::min<std::size_t>(open->position, bytes.size());
  // With 10 bytes, position 8 and a buffer of 4, n is 2; the next read gives 0, which is end of
  // file and not a failure.
  const std::size_t n = std::min(buffer.size(), bytes.size() - from);
  std::copy_n(bytes.begin() + static_cast<std::ptrdiff_t>(from), n, buffer.begin());
  open->position += static_cast<std::uint32_t>(n);
  call.done = n;
  return n;
}

DosResult<std::size_t> FakeDos::write(FileHandle handle, std::span<const std::uint8_t> bytes) {
  Call& call = beginCall(CallKind::Write);
  call.handle = handle;
  call.bytes = bytes.size();
  if (call.failed) return std::unexpected(call.failure);
  OpenFile* open = handleOf(handle);
  if (!open) return fail(call, DosFailure{platform::InvalidHandle, platform::InvalidHandle});
  if (!writes(open->access))
    return fail(call, DosFailure{platform::AccessDenied, platform::AccessDenied});
  Node& node = nodes_.at(open->path);
  // In DOS a write of no bytes sets the file's length to the position: 10 bytes at position 4 are
  // cut to 4, and at position 20 the file grows with zeros.
  if (bytes.empty()) {
    resize(node, open->position);
    return std::size_t{0};
  }
  std::size_t take = bytes.size();
  // beginCall has already counted this write, so the counter holds its own number.
  if (const auto it = shortWrites_.find(counts_[static_cast<std::size_t>(CallKind::Write)]);
      it != shortWrites_.end())
    take = std::min(take, it->second);
  // Only bytes beyond the file's present end need room on the drive.
  const std::size_t room = roomOn(open->path);
  const std::size_t size = node.bytes.size();
  // The sum is held at the largest value, since roomOn returns that value for a drive without a
  // set capacity and adding the size would wrap.
  const std::size_t allowedEnd = room > std::numeric_limits<std::size_t>::max() - size
                                     ? std::numeric_limits<std::size_t>::max()
                                     : size + room;
  // A full drive shortens the write and does not fail it. With 10 bytes in the file and room for
  // 5, allowedEnd is 15; writing 10 bytes at position 8 would end at 18, so 7 are taken.
  if (open->position + take > allowedEnd)
    take = allowedEnd > open->position ? allowedEnd - open->position : 0;
  writeAt(node, open->position, bytes.first(take));
  open->position += static_cast<std::uint32_t>(take);
  call.done = take;
  return take;
}

DosResult<std::uint32_t> FakeDos::seek(FileHandle handle, std::int32_t offset,
                                       platform::SeekOrigin origin) {
  Call& call = beginCall(CallKind::Seek);
  call.handle = handle;
  if (call.failed) return std::unexpected(call.failure);
  OpenFile* open = handleOf(handle);
  if (!open) return fail(call, DosFailure{platform::InvalidHandle, platform::InvalidHandle});
  std::int64_t base = 0;
  switch (origin) {
    case platform::SeekOrigin::Start: base = 0; break;
    case platform::SeekOrigin::Current: base = open->position; break;
    case platform::SeekOrigin::End:
      base = static_cast<std::int64_t>(nodes_.at(open->path).bytes.size());
      break;
  }
  // Worked out in 64 bits so that a negative result or one past 32 bits is seen: End with offset
  // -3 in a 10-byte file gives 7. A target beyond the file's end is allowed and changes no length.
  const std::int64_t target = base + offset;
  // DOS would take it and fail the next transfer; refusing at once is plainer.
  if (target < 0 || target > std::numeric_limits<std::uint32_t>::max())
    return fail(call, DosFailure{platform::InvalidFunction, platform::InvalidFunction});
  open->position = static_cast<std::uint32_t>(target);
  return open->position;
}

// Judges the target, then the new file, then the backup name, and changes nodes_ only when all
// three pass. The half in a failure tells which of them refused.
platform::ReplacementResult FakeDos::replace(const std::string& target,
                                             const std::string& replacement,
                                             const std::optional<std::string>& backup) {
  using platform::ReplacementHalf;
  Call& call = beginCall(CallKind::Replace);
  call.path = replacement;
  call.target = target;
  if (backup) call.backup = *backup;
  auto refuse = [&](ReplacementHalf half, DosFailure failure) {
    // Set before fail runs, because fail may hand control to a test's hook, which should find the
    // record complete.
    call.half = half;
    return std::unexpected(platform::ReplacementFailure{half, fail(call, failure).error()});
  };
  // For an armed fault beginCall has already put the half into the record.
  if (call.failed) return refuse(call.half, call.failure);
  // The file replaced, as a delete would judge it.
  if (auto refusal = refuseUse(target, platform::FileUse::Remove, 0, 0))
    return refuse(ReplacementHalf::Removal, refusal->told());
  // This finds a node: refuseUse has just refused a removal of a missing file.
  const auto old = nodes_.find(target);
  // The new file, as a rename would judge it.
  if (auto refusal = locate(replacement)) return refuse(ReplacementHalf::Move, *refusal);
  if (replacement[0] != target[0])
    return refuse(ReplacementHalf::Move,
                  DosFailure{platform::NotSameDevice, platform::NotSameDevice});
  const auto it = nodes_.find(replacement);
  if (it == nodes_.end())
    return refuse(ReplacementHalf::Move,
                  DosFailure{platform::FileNotFound, platform::FileNotFound});
  if (it->second.directory)
    return refuse(ReplacementHalf::Move,
                  DosFailure{platform::AccessDenied, platform::AccessDenied});
  if (auto busy = inUse(replacement)) return refuse(ReplacementHalf::Move, *busy);
  if (backup) {
    // The backup is judged last, so trouble with the target or the new file is reported ahead of
    // it.
    if (auto refusal = refuseBackup(target, *backup))
      return refuse(ReplacementHalf::Backup, refusal->told());
  }
  // Replacing a file with itself must stop here, or the erase below would remove the only node.
  if (it == old) return {};
  // One step, as the disk sees it: the name never goes missing, nor does
  // the old file, kept under the backup name.
  const std::uint8_t attributes = old->second.attributes;
  Node kept = std::move(old->second);
  old->second = std::move(it->second);
  old->second.attributes = attributes;
  // Erased before the backup is stored, so that a backup name equal to the replacement's name
  // keeps the old file.
  nodes_.erase(it);
  if (backup) nodes_[*backup] = std::move(kept);
  return {};
}

std::optional<platform::HostRefusal> FakeDos::refuseBackup(const std::string& target,
                                                           const std::string& backup) const {
  const platform::HostRefusal denied{{platform::AccessDenied, platform::AccessDenied}, {}};
  // A backup must lie in the target's own folder under another name.
  if (parentOf(backup) != parentOf(target) || backup == target) return denied;
  if (!nodes_.contains(backup)) return std::nullopt;
  // Any host rule on an existing backup refuses it, including kinds that refuseUse would let pass
  // for a removal.
  if (const auto rule = hostRules_.find(backup); rule != hostRules_.end())
    return platform::HostRefusal{denied.failure, rule->second};
  return refuseUse(backup, platform::FileUse::Remove, 0, 0);
}

// This question and wouldRefuse answer without beginCall: they leave no record, advance no counter
// and set off no armed fault.
std::optional<platform::HostRefusal> FakeDos::wouldRefuseBackup(const std::string& target,
                                                                const std::string& backup) {
  if (poweredOff_) return platform::HostRefusal{criticalError(platform::DriveNotReady), {}};
  return refuseBackup(target, backup);
}

std::optional<platform::HostRefusal> FakeDos::wouldRefuse(const std::string& path,
                                                          platform::FileUse use) {
  if (poweredOff_) return platform::HostRefusal{criticalError(platform::DriveNotReady), {}};
  const bool writing = use == platform::FileUse::Write;
  return refuseUse(path, use, writing ? platform::WriteAccess : platform::ReadAccess,
                   kCompatibility);
}

std::optional<std::string> FakeDos::commandLine(platform::HostCommand command,
                                                const std::string& path,
                                                const std::string& target) {
  // A drive root or a path in a missing folder gets no command line. The file itself need not
  // exist.
  if (locate(path)) return std::nullopt;
  switch (command) {
    case platform::HostCommand::Remove: return (directoryExists(path) ? "RD " : "DEL ") + path;
    case platform::HostCommand::MoveWithoutReplacing:
      if (locate(target)) return std::nullopt;
      return "MOVE /-Y " + path + " " + target;
    case platform::HostCommand::MoveReplacing:
      if (locate(target)) return std::nullopt;
      return "MOVE /Y " + path + " " + target;
    case platform::HostCommand::MakeWritable: return "ATTRIB -R " + path;
    case platform::HostCommand::EndLinesWithCrLf: return "EOL CRLF " + path;
    case platform::HostCommand::KeepOthersFromWriting: return "NOWRITE " + path;
    case platform::HostCommand::KeepOthersFromWritingFolder: return "NOWRITE " + parentOf(path);
    case platform::HostCommand::GiveToRunUser: return "OWN " + path;
    case platform::HostCommand::MakeFileOfItsOwn: return "COPY OWN " + path;
  }
  return std::nullopt;
}

std::optional<std::string> FakeDos::hostPath(const std::string& path) {
  // Only the drive and the folder must exist, so the path of a file yet to be created is answered
  // too.
  if (locate(path)) return std::nullopt;
  return path;
}

DosResult<platform::FoundFile> FakeDos::findFirst(const std::string& pattern,
                                                  std::uint8_t attributes) {
  Call& call = beginCall(CallKind::FindFirst);
  call.path = pattern;
  if (call.failed) return std::unexpected(call.failure);
  matches_.begin(attributes);
  if (auto refusal = locate(pattern)) return fail(call, *refusal);
  const std::string directory = parentOf(pattern);
  const std::string namePattern = nameOf(pattern);
  // Matches are gathered here in one go, so files added or deleted later do not alter what
  // findNext walks through. The wanted attributes were handed to matches_, and nodes are added
  // whatever attributes they have.
  for (const auto& [path, node] : nodes_) {
    if (parentOf(path) == directory && platform::matchesDosPattern(namePattern, nameOf(path)))
      matches_.add(nameOf(path), node.attributes, node.written);
  }
  auto first = matches_.first();
  if (!first) return fail(call, first.error());
  return first;
}

DosResult<platform::FoundFile> FakeDos::findNext() {
  Call& call = beginCall(CallKind::FindNext);
  if (call.failed) return std::unexpected(call.failure);
  auto next = matches_.next();
  if (!next) return fail(call, next.error());
  // The call has no path argument, so the record takes the name found.
  call.path = next->name;
  return next;
}

void FakeDos::consoleOut(std::uint8_t byte) { console_ += static_cast<char>(byte); }
void FakeDos::consoleFlush() {
  ++consoleFlushCount_;
  // Keeps how much output had been written at the flush, so a test can tell which bytes came after
  // it.
  lastConsoleFlush_ = console_.size();
}
void FakeDos::errorWrite(std::span<const std::uint8_t> bytes) {
  errorOutput_.append(bytes.begin(), bytes.end());
}

bool FakeDos::standardErrorIsJournal() { return journal_; }
void FakeDos::setStandardErrorIsJournal(bool journal) { journal_ = journal; }

platform::LocalDate FakeDos::localDate() { return date_; }

bool FakeDos::isConsole(FileHandle handle) {
  if (handle == 0) return stdinConsole_;
  if (handle == 1) return stdoutConsole_;
  return false;
}

// Stores the length of the console output so far, which places the discard among the output: after
// a 9-byte prompt it records 9. pauseBriefly does the same.
void FakeDos::discardTypeAhead() { typeAheadDiscards_.push_back(console_.size()); }
void FakeDos::pauseBriefly() { pauses_.push_back(console_.size()); }

// ---- Helpers ----

Call& FakeDos::beginCall(CallKind kind) {
  // Checked before the new record is added: with a cut after 3 calls, the fourth finds 3 records,
  // cuts the power and fails itself.
  if (pendingCut_ && calls_.size() >= pendingCut_->calls) cutPowerNow(pendingCut_->fate);
  // Thrown before the call is counted or recorded, hence the + 1. The fault is cleared first, so a
  // retry takes the same number and goes through.
  if (outOfMemory_ && outOfMemory_->first == kind &&
      outOfMemory_->second == counts_[static_cast<std::size_t>(kind)] + 1) {
    outOfMemory_.reset();
    throw std::bad_alloc();
  }
  const std::size_t nth = ++counts_[static_cast<std::size_t>(kind)];
  // The reference points into calls_ and is good only until another call is added, so a service
  // must not begin a second call while it still uses the first.
  Call& call = calls_.emplace_back();
  call.kind = kind;
  // Lost power outranks armed faults, though calls go on being counted and recorded.
  if (poweredOff_) {
    call.failed = true;
    call.failure = criticalError(platform::DriveNotReady);
    return call;
  }
  if (const auto it = faults_.find(kind); it != faults_.end()) {
    for (const Fault& fault : it->second) {
      // With nth 3, a fault that persists hits calls 3, 4, 5 and on; otherwise only call 3.
      if (nth == fault.nth || (fault.persistence == Persistence::FromThenOn && nth > fault.nth)) {
        call.failed = true;
        call.failure = fault.failure;
        call.half = fault.half;
        break;
      }
    }
  }
  return call;
}

std::unexpected<DosFailure> FakeDos::fail(Call& call, DosFailure failure) {
  call.failed = true;
  call.failure = failure;
  // The hook runs once, at the first refusal that carries a reason, and last of all, when the
  // record is filled in. The exchange clears it before the call, so refusals met inside the hook
  // do not start it again.
  if (afterNextRefusal_ && failure.reason) std::exchange(afterNextRefusal_, nullptr)(*this);
  return std::unexpected(failure);
}

// "C:\A\B" gives "C:\A" and "C:\A" gives "C:". A root is thus written without its backslash, the
// form directoryExists and hostRules_ expect.
std::string FakeDos::parentOf(const std::string& path) {
  const auto slash = path.rfind('\\');
  if (slash == path.npos) return path.substr(0, std::min<std::size_t>(2, path.size()));
  if (slash == 2) return path.substr(0, 2);  // "C:\NAME": the root
  return path.substr(0, slash);
}

std::string FakeDos::nameOf(const std::string& path) {
  const auto slash = path.rfind('\\');
  // Without a backslash the result is empty, not the whole string.
  return slash == path.npos ? std::string{} : path.substr(slash + 1);
}

bool FakeDos::pathDriveExists(const std::string& path) const {
  return path.size() >= 2 && path[1] == ':' && drives_.contains(path[0]);
}

bool FakeDos::directoryExists(const std::string& path) const {
  // A root has no node, so it exists exactly when its drive does.
  if (path.size() == 2 && path[1] == ':') return drives_.contains(path[0]);
  const auto it = nodes_.find(path);
  return it != nodes_.end() && it->second.directory;
}

// Checks the way to a name, not the name itself: an empty result means drive and folder exist,
// while the file may still be missing. A root such as "C:\" is too short and counts as a path not
// found.
std::optional<DosFailure> FakeDos::locate(const std::string& path) const {
  if (!pathDriveExists(path)) return DosFailure{platform::InvalidDrive, platform::InvalidDrive};
  if (path.size() < 4 || path[2] != '\\' || !directoryExists(parentOf(path)))
    return DosFailure{platform::PathNotFound, platform::PathNotFound};
  return std::nullopt;
}

std::optional<platform::HostRefusal> FakeDos::refuseOpen(const std::string& path,
                                                         std::uint8_t modeByte,
                                                         OpenFile& open) const {
  // For example, 0x42 splits into access 2, read and write, and sharing 4, deny none.
  const std::uint8_t access = modeByte & 0x07;
  const std::uint8_t sharing = (modeByte >> 4) & 0x07;
  // Before version 3 the whole byte must be a plain access code, so any sharing bits make it
  // invalid. From version 3 on both fields are checked and bit 3 must be clear.
  const bool validCode = version_.major < 3
                             ? modeByte <= platform::ReadWriteAccess
                             : access <= 2 && sharing <= kDenyNone && (modeByte & 0x08) == 0;
  if (!validCode) return platform::HostRefusal{{kInvalidAccessCode, kInvalidAccessCode}, {}};
  if (handles_.size() >= handleLimit_)
    return platform::HostRefusal{{platform::TooManyOpenFiles, platform::TooManyOpenFiles}, {}};
  // An open needs an existing file, and this must be settled here, because refuseUse lets a write
  // to a missing name pass for create's sake. If the folder is missing too, refuseUse gives that
  // failure instead.
  if (!nodes_.contains(path) && !locate(path))
    return platform::HostRefusal{{platform::FileNotFound, platform::FileNotFound}, {}};
  const platform::FileUse use = writes(access) ? platform::FileUse::Write : platform::FileUse::Read;
  if (auto refusal = refuseUse(path, use, access, sharing)) return refusal;
  // Filled in only when nothing refused, so callers may use it only on an empty result.
  open = OpenFile{path, access, sharing, 0};
  return std::nullopt;
}

// The order of the tests decides which reason is told when several apply. An empty result means
// the use may go ahead; access and sharing matter only for uses other than removal.
std::optional<platform::HostRefusal> FakeDos::refuseUse(const std::string& path,
                                                        platform::FileUse use, std::uint8_t access,
                                                        std::uint8_t sharing) const {
  using platform::FileUse;
  using platform::HostRefusal;
  auto denied = [](platform::RefusalReason reason,
                   std::uint16_t extended = platform::AccessDenied) {
    return HostRefusal{{platform::AccessDenied, extended}, reason};
  };
  auto ruleOf = [&](const std::string& key) -> const platform::RefusalReason* {
    const auto found = hostRules_.find(key);
    return found == hostRules_.end() ? nullptr : &found->second;
  };
  if (auto refusal = locate(path)) return HostRefusal{*refusal, {}};
  const platform::RefusalReason* folderRule = ruleOf(parentOf(path));
  const auto it = nodes_.find(path);
  if (it == nodes_.end()) {
    // A missing file can only be written, which means created, and then only a rule that the
    // folder is not writable stands in the way.
    if (use != FileUse::Write)
      return HostRefusal{{platform::FileNotFound, platform::FileNotFound}, {}};
    if (folderRule && std::holds_alternative<platform::refusal::FolderNotWritable>(*folderRule))
      return denied(*folderRule);
    return std::nullopt;
  }
  const Node& node = it->second;
  if (const platform::RefusalReason* rule = ruleOf(path)) {
    if (std::holds_alternative<platform::refusal::Writer>(*rule)) {
      // A Writer rule refuses only removal, with a sharing violation; reading and writing pass on
      // to the tests below.
      if (use == FileUse::Remove) return denied(*rule, platform::SharingViolation);
    } else {
      if (std::holds_alternative<platform::refusal::UntrustedConfiguration>(*rule)) {
        if (use == FileUse::Configuration) return denied(*rule);
      } else if (std::holds_alternative<platform::refusal::UnsafeLink>(*rule)) {
        return denied(*rule);
      }
      // Other rules left at this point refuse writing. Folders are passed over, so they get the
      // not-a-file reason below.
      if (use == FileUse::Write && !node.directory) return denied(*rule);
    }
  }
  if (node.directory)
    return denied(platform::refusal::NotAFile{platform::refusal::FileKind::Folder});
  // The read-only attribute keeps a file from being removed as well as from being written.
  if (use != FileUse::Read && (node.attributes & platform::ReadOnlyAttribute))
    return denied(platform::refusal::ReadOnly{});
  // Any rule on the folder stops removal from it, while creating in it is stopped by one kind
  // only.
  if (use == FileUse::Remove && folderRule) return denied(*folderRule);
  // Must be tested here, since sharingConflict looks at opens and not at holds_.
  if (const auto hold = holds_.find(path); hold != holds_.end())
    return denied(platform::refusal::HeldElsewhere{}, hold->second);
  // Removal is refused by any open of the file, however freely it shares.
  const auto conflict =
      use == FileUse::Remove ? inUse(path) : sharingConflict(path, access, sharing);
  if (conflict) return HostRefusal{*conflict, platform::refusal::HeldElsewhere{}};
  return std::nullopt;
}

std::optional<DosFailure> FakeDos::sharingConflict(const std::string& path, std::uint8_t access,
                                                   std::uint8_t sharing) const {
  auto conflicts = [&](const OpenFile& held) {
    if (held.path != path) return false;
    // Compatibility mode: any writer on either side keeps the other out.
    if ((held.sharing == kCompatibility || sharing == kCompatibility) &&
        (writes(held.access) || writes(access)))
      return true;
    // Both sides must agree. A file held for reading with deny none still refuses a newcomer
    // asking for deny read, because the holder reads.
    return denies(held.sharing, access) || denies(sharing, held.access);
  };
  const bool conflict =
      std::ranges::any_of(handles_, [&](const auto& h) { return conflicts(h.second); }) ||
      std::ranges::any_of(elsewhere_, conflicts);
  if (!conflict) return std::nullopt;
  return DosFailure{platform::AccessDenied, platform::SharingViolation};
}

std::optional<DosFailure> FakeDos::inUse(const std::string& path) const {
  if (const auto hold = holds_.find(path); hold != holds_.end())
    return DosFailure{platform::AccessDenied, hold->second};
  const bool open =
      std::ranges::any_of(handles_, [&](const auto& h) { return h.second.path == path; }) ||
      std::ranges::any_of(elsewhere_, [&](const OpenFile& o) { return o.path == path; });
  if (!open) return std::nullopt;
  return DosFailure{platform::AccessDenied, platform::SharingViolation};
}

// Null for a handle that is not open, which includes the standard ones, since allocateHandle
// starts above them. The pointer ends with the handle.
FakeDos::OpenFile* FakeDos::handleOf(FileHandle handle) {
  const auto it = handles_.find(handle);
  return it == handles_.end() ? nullptr : &it->second;
}

DosResult<FileHandle> FakeDos::allocateHandle(OpenFile open, Call& call) {
  // The lowest free number is reused: with 5 and 6 open, closing 5 makes the next open 5 again.
  // The handle limit is the caller's to check beforehand.
  FileHandle handle = kFirstHandle;
  while (handles_.contains(handle)) ++handle;
  handles_[handle] = std::move(open);
  call.handle = handle;
  return handle;
}

std::size_t FakeDos::roomOn(const std::string& path) const {
  const auto drive = drives_.find(path[0]);
  if (drive == drives_.end() || !drive->second.capacity)
    return std::numeric_limits<std::size_t>::max();
  const std::size_t used = usedBytes(path[0]);
  // Guards the subtraction when a test sets a capacity below what the drive already holds.
  return used >= *drive->second.capacity ? 0 : *drive->second.capacity - used;
}

void FakeDos::writeAt(Node& node, std::size_t position, std::span<const std::uint8_t> bytes) {
  if (bytes.empty()) return;
  // The first change since the last sync saves the durable bytes, so this must come before
  // node.bytes is touched. Later changes only add to the list.
  if (!node.synced) node.synced = node.bytes;
  node.unsynced.push_back(
      {position, std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size()), false});
  // A write beyond the end fills the gap with zeros: 2 bytes at position 5 of a 3-byte file make 7
  // bytes, with 3 and 4 zero.
  if (node.bytes.size() < position + bytes.size()) node.bytes.resize(position + bytes.size(), '\0');
  std::copy(bytes.begin(), bytes.end(), node.bytes.begin() + static_cast<std::ptrdiff_t>(position));
}

void FakeDos::resize(Node& node, std::size_t size) {
  if (!node.synced) node.synced = node.bytes;
  // For a resize, position holds the new length and no bytes are kept.
  node.unsynced.push_back({size, {}, true});
  node.bytes.resize(size, '\0');
}

void FakeDos::sync(Node& node) {
  // With no saved copy, the present bytes are the durable ones.
  node.synced.reset();
  node.unsynced.clear();
}

// ---- Power cuts ----

void FakeDos::cutPowerAfter(std::size_t calls, UnsyncedBytes fate) {
  // Only noted here; beginCall carries it out when the call after that many records begins.
  pendingCut_ = PendingCut{calls, fate};
}

void FakeDos::cutPowerNow(UnsyncedBytes fate) {
  pendingCut_.reset();
  // Power is lost once; a second cut must not touch the nodes again.
  if (poweredOff_) return;
  poweredOff_ = true;
  for (auto& [path, node] : nodes_) {
    // No saved copy means nothing has changed since the last sync, so the bytes stay.
    if (!node.synced) continue;
    std::string survivor = std::move(*node.synced);
    if (fate == UnsyncedBytes::Torn) {
      // A torn node keeps the first half of its changes whole, and half of the next one. With 5
      // changes, two survive, the third is torn and the last two are lost; a single write is
      // itself torn.
      const std::size_t whole = node.unsynced.size() / 2;
      for (std::size_t i = 0; i <= whole && i < node.unsynced.size(); ++i) {
        const Node::Change& change = node.unsynced[i];
        if (change.resize) {
          // A resize cannot be half done, so one that falls at the tear is dropped.
          if (i < whole) survivor.resize(change.position, '\0');
          continue;
        }
        const std::string_view part =
            i < whole ? std::string_view(change.written)
                      : std::string_view(change.written).substr(0, change.written.size() / 2);
        // The string must reach the end of the part first, because replace throws for a position
        // past the end and would otherwise not overwrite in place.
        if (survivor.size() < change.position + part.size())
          survivor.resize(change.position + part.size(), '\0');
        survivor.replace(change.position, part.size(), part);
      }
    }
    node.bytes = std::move(survivor);
    // What survived is now the durable content, and the list of changes must not be applied again.
    sync(node);
  }
  // Open handles do not outlive the power, and neither does the search in progress.
  handles_.clear();
  matches_.begin(0);
}

}  // namespace queldar::fake
