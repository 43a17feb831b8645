#include "platform/WindowsFileServices.h"

#include <windows.h>

#include <algorithm>
#include <limits>
#include <map>
#include <optional>
#include <vector>

#include "platform/DosNameBytes.h"
#include "platform/DosSearch.h"
#include "platform/DosSharing.h"
#include "platform/HostNames.h"
#include "platform/WindowsErrors.h"
#include "platform/WindowsPaths.h"

namespace queldar::platform {

namespace {

constexpr FileHandle kFirstFileHandle = 5;  // 0 to 4 are the standard handles

std::unexpected<DosFailure> failureOf(DosFailure failure) { return std::unexpected(failure); }
std::unexpected<DosFailure> lastFailure() {
  return std::unexpected(dosFailureOfWindowsError(::GetLastError()));
}

// The system's share flags for a DOS sharing mode: what other opens of the
// file may do while this one holds it. Compatibility mode holds a file
// exclusively for output and shared for input, as the Linux host's locks do.
DosResult<DWORD> shareFlagsOf(std::uint8_t modeByte) {
  auto sharing = sharingOf(modeByte);
  if (!sharing) return std::unexpected(sharing.error());
  switch (*sharing) {
    case Sharing::Compatibility: return writesWith(modeByte) ? 0 : FILE_SHARE_READ;
    case Sharing::DenyReadWrite: return 0;
    case Sharing::DenyWrite: return FILE_SHARE_READ;
    case Sharing::DenyRead: return FILE_SHARE_WRITE;
    case Sharing::DenyNone: return FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
  }
  return 0;
}

HostRefusal refusedBy(RefusalReason reason) {
  return HostRefusal{DosFailure{AccessDenied, AccessDenied}, reason};
}

// Which files the attributes let the run use so: a file to be written is
// never reached through a link or junction at its own name, so a planted link
// cannot redirect what the run writes; a folder is no file; and the read-only
// attribute refuses writing and removal for every account, whatever rights
// the account has.
std::optional<HostRefusal> attributeRefusal(DWORD attributes, FileUse use) {
  if (attributes == INVALID_FILE_ATTRIBUTES) return std::nullopt;
  if (use == FileUse::Write && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0)
    return refusedBy(refusal::Link{});
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
    return refusedBy(refusal::NotAFile{refusal::FileKind::Folder});
  if (use != FileUse::Read && (attributes & FILE_ATTRIBUTE_READONLY) != 0)
    return refusedBy(refusal::ReadOnly{});
  return std::nullopt;
}

// A file written is opened on a link itself, to be judged by what it is.
constexpr DWORD kWriteFlags = FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT;
// What the handle holds may have changed hands since the name was looked at.
std::optional<HostRefusal> handleRefusal(HANDLE file, FileUse use, DWORD ignored = 0) {
  BY_HANDLE_FILE_INFORMATION information;
  if (!::GetFileInformationByHandle(file, &information))
    return HostRefusal{DosFailure{AccessDenied, AccessDenied}, std::nullopt};
  return attributeRefusal(information.dwFileAttributes & ~ignored, use);
}

// A device name (CON, NUL, COM1) or a pipe is never read from or written to.
bool onADisk(HANDLE file) { return ::GetFileType(file) == FILE_TYPE_DISK; }

// A path for cmd.exe: in double quotes, which no Windows name holds.
std::string cmdQuoted(const std::string& path) { return "\"" + path + "\""; }

// A PowerShell line, typed at cmd.exe, that puts a CR before each LF that
// has none. The bytes go through as Latin-1, which carries each byte as it
// is; the path is a PowerShell string in single quotes, with a quote in it
// doubled, inside cmd's double quotes.
std::string crLfCommand(const std::string& path) {
  std::string quoted;
  for (const char c : path) quoted += c == '\'' ? std::string("''") : std::string(1, c);
  return "powershell -NoProfile -Command \"$f='" + quoted +
         "'; $e=[Text.Encoding]::GetEncoding(28591); [IO.File]::WriteAllText($f, "
         "[Text.RegularExpressions.Regex]::Replace([IO.File]::ReadAllText($f, $e), "
         "'(?<!\\r)\\n', [string][char]13 + [char]10), $e)\"";
}

class WindowsFileServices final : public DosFileServices {
 public:
  ~WindowsFileServices() override {
    for (auto& [handle, file] : files_) {
      if (file.written) (void)::FlushFileBuffers(file.host);
      ::CloseHandle(file.host);
    }
    for (auto& [path, keeper] : keepers_) ::CloseHandle(keeper);
  }

  // What the system's own DOS reports to DOS programs.
  DosVersion version() override { return {5, 50}; }
  std::uint8_t currentDrive() override {
    wchar_t buffer[MAX_PATH + 1];
    const DWORD length = ::GetCurrentDirectoryW(MAX_PATH + 1, buffer);
    if (length >= 2 && buffer[1] == L':') {
      const wchar_t letter = buffer[0] & ~0x20;
      if (letter >= L'A' && letter <= L'Z') return static_cast<std::uint8_t>(letter - L'A');
    }
    return 2;  // a network path has no drive letter: C: stands in
  }
  bool driveExists(std::uint8_t drive) override { return driveLetterExists(drive); }
  DosResult<std::string> currentDirectory(std::uint8_t drive) override {
    return WindowsPaths::currentDirectory(drive);
  }

  DosResult<FileHandle> open(const std::string& path, std::uint8_t modeByte) override;
  DosResult<FileHandle> create(const std::string& path, std::uint8_t attributes) override;
  DosResult<void> close(FileHandle handle) override;
  DosResult<std::size_t> read(FileHandle handle, std::span<std::uint8_t> buffer) override;
  DosResult<std::size_t> write(FileHandle handle, std::span<const std::uint8_t> bytes) override;
  DosResult<std::uint32_t> seek(FileHandle handle, std::int32_t offset, SeekOrigin origin) override;
  ReplacementResult replace(const std::string& target, const std::string& replacement,
                            const std::optional<std::string>& backup) override;
  std::optional<HostRefusal> wouldRefuse(const std::string& path, FileUse use) override;
  std::optional<HostRefusal> wouldRefuseBackup(const std::string& target,
                                               const std::string& backup) override;
  std::optional<std::string> commandLine(HostCommand command, const std::string& path,
                                         const std::string& target) override;
  std::optional<std::string> hostPath(const std::string& path) override;
  DosResult<FoundFile> findFirst(const std::string& pattern, std::uint8_t attributes) override;
  DosResult<FoundFile> findNext() override;

 private:
  struct OpenFile {
    HANDLE host;
    bool writable;
    bool exclusive;  // no other open may write it
    bool written = false;
    std::wstring path;
  };

  DosResult<FileHandle> adopt(OpenFile file);
  // What a delete of the existing file would meet, asked before anything is
  // changed; its attributes when nothing is refused.
  std::expected<DWORD, HostRefusal> refuseRemoval(const WindowsPath& path);
  // What a replacement of the file at `old` refuses of the backup name
  // `kept`: it lies in the same folder, and a file there is no link and
  // one that a delete would remove.
  std::optional<HostRefusal> refuseBackup(const WindowsPath& old, const WindowsPath& kept);
  // The file's own holder would refuse this run's next open of it.
  void releaseKeeper(const std::wstring& path) {
    if (auto found = keepers_.find(path); found != keepers_.end()) {
      ::CloseHandle(found->second);
      keepers_.erase(found);
    }
  }
  OpenFile* fileOf(FileHandle handle) {
    auto found = files_.find(handle);
    return found == files_.end() ? nullptr : &found->second;
  }
  // A holder follows its file to a new name.
  void keeperMoved(const std::wstring& from, const std::wstring& to) {
    if (auto keeper = keepers_.extract(from)) {
      keeper.key() = to;
      keepers_.insert(std::move(keeper));
    }
  }

  std::map<FileHandle, OpenFile> files_;
  // Handles that keep files this run wrote from other runs, by path.
  std::map<std::wstring, HANDLE> keepers_;
  SearchMatches found_;
};

DosResult<FileHandle> WindowsFileServices::adopt(OpenFile file) {
  if (!onADisk(file.host)) {
    ::CloseHandle(file.host);
    return dosFailure(AccessDenied);
  }
  FileHandle handle = kFirstFileHandle;
  while (files_.contains(handle)) {
    if (handle == std::numeric_limits<FileHandle>::max()) {
      ::CloseHandle(file.host);
      return dosFailure(TooManyOpenFiles);
    }
    ++handle;
  }
  files_.emplace(handle, std::move(file));
  return handle;
}

DosResult<FileHandle> WindowsFileServices::open(const std::string& path, std::uint8_t modeByte) {
  DWORD access;
  switch (modeByte & 0x07) {
    case ReadAccess: access = GENERIC_READ; break;
    case WriteAccess: access = GENERIC_WRITE; break;
    case ReadWriteAccess: access = GENERIC_READ | GENERIC_WRITE; break;
    default: return dosFailure(InvalidFunction);
  }
  auto share = shareFlagsOf(modeByte);
  if (!share) return std::unexpected(share.error());
  const bool writing = access != GENERIC_READ;

  auto resolved = WindowsPaths::resolve(path);
  if (!resolved) return std::unexpected(resolved.error());
  if (!resolved->hostName) return dosFailure(FileNotFound);
  const std::wstring host = resolved->full();
  const FileUse use = writing ? FileUse::Write : FileUse::Read;
  if (auto refusal = attributeRefusal(::GetFileAttributesW(host.c_str()), use))
    return failureOf(refusal->told());

  releaseKeeper(host);
  HANDLE file = ::CreateFileW(host.c_str(), access, *share, nullptr, OPEN_EXISTING,
                              writing ? kWriteFlags : FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE)
    return failureOf(WindowsPaths::failureIn(::GetLastError(), resolved->directory));
  if (writing && handleRefusal(file, use)) {
    ::CloseHandle(file);
    return dosFailure(AccessDenied);
  }
  return adopt(OpenFile{file, writing, writing && (*share & FILE_SHARE_WRITE) == 0, false, host});
}

DosResult<FileHandle> WindowsFileServices::create(const std::string& path,
                                                  std::uint8_t attributes) {
  auto resolved = WindowsPaths::resolve(path);
  if (!resolved) return std::unexpected(resolved.error());
  if (resolved->dosName.empty()) return dosFailure(AccessDenied);
  const std::wstring host = resolved->full();
  if (auto refusal = attributeRefusal(::GetFileAttributesW(host.c_str()), FileUse::Write))
    return failureOf(refusal->told());

  const DWORD made = attributes & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN |
                                   FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE);
  // Not CREATE_ALWAYS: an existing file is emptied only once this run holds
  // it alone.
  releaseKeeper(host);
  HANDLE file =
      ::CreateFileW(host.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS,
                    (made ? made : FILE_ATTRIBUTE_NORMAL) | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (file == INVALID_HANDLE_VALUE)
    return failureOf(WindowsPaths::failureIn(::GetLastError(), resolved->directory));
  const bool existed = ::GetLastError() == ERROR_ALREADY_EXISTS;
  // A file made read-only here is still the run's to write.
  if (handleRefusal(file, FileUse::Write, FILE_ATTRIBUTE_READONLY)) {
    ::CloseHandle(file);
    return dosFailure(AccessDenied);
  }
  auto handle = adopt(OpenFile{file, true, true, false, host});
  if (!handle) return handle;
  LARGE_INTEGER size{};
  if (existed && ::GetFileSizeEx(file, &size) && size.QuadPart > 0) {
    if (!::SetEndOfFile(file)) {
      const DosFailure failure = dosFailureOfWindowsError(::GetLastError());
      (void)close(*handle);
      return failureOf(failure);
    }
    fileOf(*handle)->written = true;
  }
  return handle;
}

DosResult<void> WindowsFileServices::close(FileHandle handle) {
  OpenFile* file = fileOf(handle);
  if (!file) return dosFailure(InvalidHandle);
  std::optional<DosFailure> failure;
  // The bytes written must be on the disk before the caller goes on to
  // delete what they replace.
  if (file->written && !::FlushFileBuffers(file->host))
    failure = ioFailureOfWindowsError(::GetLastError(), true);
  if (!::CloseHandle(file->host) && !failure)
    failure = ioFailureOfWindowsError(::GetLastError(), file->writable);
  if (file->exclusive) {
    // A file this run wrote stays held against other writers until the run
    // ends, so that no second run takes it while this one may still rename
    // it; the holder shares deletion, so the rename itself still works.
    HANDLE keeper = ::CreateFileW(file->path.c_str(), GENERIC_READ,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (keeper != INVALID_HANDLE_VALUE) keepers_.emplace(file->path, keeper);
  }
  files_.erase(handle);
  if (failure) return failureOf(*failure);
  return {};
}

DosResult<std::size_t> WindowsFileServices::read(FileHandle handle,
                                                 std::span<std::uint8_t> buffer) {
  OpenFile* file = fileOf(handle);
  if (!file) return dosFailure(InvalidHandle);
  std::size_t done = 0;
  while (done < buffer.size()) {
    const DWORD wanted = static_cast<DWORD>(
        std::min<std::size_t>(buffer.size() - done, std::numeric_limits<DWORD>::max()));
    DWORD got = 0;
    if (!::ReadFile(file->host, buffer.data() + done, wanted, &got, nullptr)) {
      if (done > 0) break;
      return failureOf(ioFailureOfWindowsError(::GetLastError(), false));
    }
    if (got == 0) break;
    done += got;
  }
  return done;
}

DosResult<std::size_t> WindowsFileServices::write(FileHandle handle,
                                                  std::span<const std::uint8_t> bytes) {
  OpenFile* file = fileOf(handle);
  if (!file) return dosFailure(InvalidHandle);
  if (!file->writable) return dosFailure(AccessDenied);
  if (bytes.empty()) {
    if (!::SetEndOfFile(file->host))
      return failureOf(ioFailureOfWindowsError(::GetLastError(), true));
    file->written = true;
    return 0;
  }
  std::size_t done = 0;
  while (done < bytes.size()) {
    const DWORD offered = static_cast<DWORD>(
        std::min<std::size_t>(bytes.size() - done, std::numeric_limits<DWORD>::max()));
    DWORD put = 0;
    const bool ok = ::WriteFile(file->host, bytes.data() + done, offered, &put, nullptr);
    done += put;
    if (put > 0) file->written = true;
    if (ok && put > 0) continue;
    const DWORD hostError = ok ? ERROR_DISK_FULL : ::GetLastError();
    // A full disk or quota: the disk took what it took.
    if (done > 0 || isDiskFull(hostError)) break;
    return failureOf(ioFailureOfWindowsError(hostError, true));
  }
  return done;
}

DosResult<std::uint32_t> WindowsFileServices::seek(FileHandle handle, std::int32_t offset,
                                                   SeekOrigin origin) {
  OpenFile* file = fileOf(handle);
  if (!file) return dosFailure(InvalidHandle);
  const DWORD method = origin == SeekOrigin::Start     ? FILE_BEGIN
                       : origin == SeekOrigin::Current ? FILE_CURRENT
                                                       : FILE_END;
  LARGE_INTEGER distance{};
  distance.QuadPart = offset;
  LARGE_INTEGER at{};
  if (!::SetFilePointerEx(file->host, distance, &at, method)) return lastFailure();
  if (at.QuadPart > std::numeric_limits<std::uint32_t>::max()) return dosFailure(InvalidFunction);
  return static_cast<std::uint32_t>(at.QuadPart);
}

// The second name of the old file while a replacement keeps it: in the
// folder of the file, a name the program makes no other use of.
constexpr std::wstring_view kOldFileName = L"QVD$$$$$.$$1";

std::optional<HostRefusal> WindowsFileServices::refuseBackup(const WindowsPath& old,
                                                             const WindowsPath& kept) {
  if (kept.directory != old.directory || kept.dosName.empty())
    return HostRefusal{DosFailure{AccessDenied, AccessDenied}, std::nullopt};
  if (!kept.hostName) return std::nullopt;
  const DWORD attributes = ::GetFileAttributesW(kept.full().c_str());
  // Judged by its own name: a link there is neither followed nor replaced.
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0)
    return refusedBy(refusal::Link{});
  if (auto refused = refuseRemoval(kept); !refused) return refused.error();
  return std::nullopt;
}

std::optional<HostRefusal> WindowsFileServices::wouldRefuseBackup(const std::string& target,
                                                                  const std::string& backup) {
  auto old = WindowsPaths::resolve(target);
  if (!old) return HostRefusal{old.error(), std::nullopt};
  auto kept = WindowsPaths::resolve(backup);
  if (!kept) return HostRefusal{kept.error(), std::nullopt};
  return refuseBackup(*old, *kept);
}

ReplacementResult WindowsFileServices::replace(const std::string& target,
                                               const std::string& replacement,
                                               const std::optional<std::string>& backup) {
  auto refusedIn = [](ReplacementHalf half, DosFailure failure) {
    return std::unexpected(ReplacementFailure{half, failure});
  };
  // The file replaced is judged as a delete would judge it.
  auto old = WindowsPaths::resolve(target);
  if (!old) return refusedIn(ReplacementHalf::Removal, old.error());
  auto attributes = refuseRemoval(*old);
  if (!attributes) return refusedIn(ReplacementHalf::Removal, attributes.error().told());
  const std::wstring oldHost = old->full();

  // The new file is moved as a rename would move it.
  auto source = WindowsPaths::resolve(replacement);
  if (!source) return refusedIn(ReplacementHalf::Move, source.error());
  if (!source->hostName) return refusedIn(ReplacementHalf::Move, {FileNotFound, FileNotFound});
  const std::wstring sourceHost = source->full();
  std::optional<WindowsPath> kept;
  if (backup) {
    auto resolved = WindowsPaths::resolve(*backup);
    if (!resolved) return refusedIn(ReplacementHalf::Backup, resolved.error());
    if (auto refusal = refuseBackup(*old, *resolved))
      return refusedIn(ReplacementHalf::Backup, refusal->told());
    kept = std::move(*resolved);
  }
  auto hostFailure = [](const std::wstring& directory) {
    return WindowsPaths::failureIn(::GetLastError(), directory);
  };
  // The old file under a second name, so that it can take the backup name
  // once the new file has its own: a hard link, the same file with the same
  // attributes and rights. A file system without them cannot keep it so.
  const std::wstring oldLink = old->entryIn(kOldFileName);
  if (kept) {
    const DWORD stale = ::GetFileAttributesW(oldLink.c_str());
    // Left by a run that ended between its moves: a second name of an
    // earlier directory file.
    if (stale != INVALID_FILE_ATTRIBUTES && !attributeRefusal(stale, FileUse::Remove))
      (void)::DeleteFileW(oldLink.c_str());
    if (!::CreateHardLinkW(oldLink.c_str(), oldHost.c_str(), nullptr))
      return refusedIn(ReplacementHalf::Backup, hostFailure(old->directory));
  }
  // Before the move, so the file never shows under its final name with other
  // attributes than the file it replaces.
  const DWORD own = ::GetFileAttributesW(sourceHost.c_str());
  auto takeBackAttributes = [&] {
    if (own != INVALID_FILE_ATTRIBUTES) (void)::SetFileAttributesW(sourceHost.c_str(), own);
  };
  (void)::SetFileAttributesW(sourceHost.c_str(), *attributes);
  // One replacing move, written through: the name holds the old file until
  // it holds the new one, and the new name is on the disk when it returns.
  if (!::MoveFileExW(sourceHost.c_str(), oldHost.c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    const DWORD hostError = ::GetLastError();
    if (kept) (void)::DeleteFileW(oldLink.c_str());
    takeBackAttributes();
    return refusedIn(
        ReplacementHalf::Move,
        WindowsPaths::failureIn(
            hostError, hostError == ERROR_FILE_NOT_FOUND ? source->directory : old->directory));
  }
  // The old file takes the backup name, in place of the one there. Should
  // that fail, the new file gets its own name back and the old file its
  // name, so that nothing changed at all.
  if (kept && !::MoveFileExW(oldLink.c_str(), kept->full().c_str(),
                             MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    const DosFailure failure = hostFailure(kept->directory);
    if (::CreateHardLinkW(sourceHost.c_str(), oldHost.c_str(), nullptr) &&
        ::MoveFileExW(oldLink.c_str(), oldHost.c_str(),
                      MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
      takeBackAttributes();
    return refusedIn(ReplacementHalf::Backup, failure);
  }
  keeperMoved(sourceHost, oldHost);
  return {};
}

std::expected<DWORD, HostRefusal> WindowsFileServices::refuseRemoval(const WindowsPath& path) {
  auto refused = [](DosFailure failure, std::optional<RefusalReason> reason = std::nullopt) {
    return std::unexpected(HostRefusal{failure, reason});
  };
  if (!path.hostName) return refused({FileNotFound, FileNotFound});
  const std::wstring host = path.full();
  const DWORD attributes = ::GetFileAttributesW(host.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES)
    return refused(WindowsPaths::failureIn(::GetLastError(), path.directory));
  if (auto refusal = attributeRefusal(attributes, FileUse::Remove))
    return std::unexpected(*refusal);
  // What the delete itself would meet: another program holding the file
  // without letting it be deleted.
  HANDLE deletable =
      ::CreateFileW(host.c_str(), DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (deletable == INVALID_HANDLE_VALUE) {
    const DWORD hostError = ::GetLastError();
    return refused(WindowsPaths::failureIn(hostError, path.directory),
                   hostError == ERROR_SHARING_VIOLATION
                       ? std::optional<RefusalReason>(refusal::HeldElsewhere{})
                       : std::nullopt);
  }
  ::CloseHandle(deletable);
  return attributes;
}

std::optional<HostRefusal> WindowsFileServices::wouldRefuse(const std::string& path, FileUse use) {
  // No owner rules here: a configuration is read as any file is.
  if (use == FileUse::Configuration) use = FileUse::Read;
  auto resolved = WindowsPaths::resolve(path);
  if (!resolved) return HostRefusal{resolved.error(), std::nullopt};
  if (use == FileUse::Remove) {
    if (auto judged = refuseRemoval(*resolved); !judged) return judged.error();
    return std::nullopt;
  }
  if (!resolved->hostName) {
    if (use == FileUse::Read) return HostRefusal{{FileNotFound, FileNotFound}, std::nullopt};
    if (resolved->dosName.empty()) return HostRefusal{{AccessDenied, AccessDenied}, std::nullopt};
    // Made where it is missing: the folder must let the account add a file.
    HANDLE folder = ::CreateFileW(resolved->directory.c_str(), FILE_ADD_FILE,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (folder != INVALID_HANDLE_VALUE) {
      ::CloseHandle(folder);
      return std::nullopt;
    }
    const DWORD hostError = ::GetLastError();
    const DosFailure failure = WindowsPaths::failureIn(hostError, resolved->directory);
    if (hostError != ERROR_ACCESS_DENIED && hostError != ERROR_WRITE_PROTECT)
      return HostRefusal{failure, std::nullopt};
    return HostRefusal{failure, refusal::FolderNotWritable{std::nullopt, std::nullopt,
                                                           hostError == ERROR_WRITE_PROTECT}};
  }
  const std::wstring host = resolved->full();
  if (auto refusal = attributeRefusal(::GetFileAttributesW(host.c_str()), use)) return refusal;
  // A file this run holds is its own to open again.
  if (keepers_.contains(host)) return std::nullopt;
  // Opened as the open would share it, but only to look: reading, when the
  // open would write (a compatibility-mode writer shares nothing), and not
  // at all when it would read.
  const bool writing = use == FileUse::Write;
  HANDLE file =
      ::CreateFileW(host.c_str(), writing ? GENERIC_READ : 0,
                    writing ? 0 : FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                    OPEN_EXISTING, writing ? kWriteFlags : FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    const DWORD hostError = ::GetLastError();
    if (hostError == ERROR_SHARING_VIOLATION || hostError == ERROR_LOCK_VIOLATION)
      return HostRefusal{dosFailureOfWindowsError(hostError), refusal::HeldElsewhere{}};
    return HostRefusal{WindowsPaths::failureIn(hostError, resolved->directory), std::nullopt};
  }
  const bool disk = onADisk(file);
  ::CloseHandle(file);
  if (!disk) return refusedBy(refusal::NotAFile{refusal::FileKind::Device});
  return std::nullopt;
}

std::optional<std::string> WindowsFileServices::commandLine(HostCommand command,
                                                            const std::string& path,
                                                            const std::string& target) {
  auto source = WindowsPaths::resolve(path);
  if (!source) return std::nullopt;
  const std::wstring host = source->full();
  const auto from = oemOf(host);
  if (!from) return std::nullopt;
  switch (command) {
    case HostCommand::Remove: {
      const DWORD attributes = ::GetFileAttributesW(host.c_str());
      const bool folder =
          attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
      return (folder ? "rmdir " : "del ") + cmdQuoted(*from);
    }
    case HostCommand::MoveWithoutReplacing:
    case HostCommand::MoveReplacing: {
      auto moved = WindowsPaths::resolve(target);
      if (!moved) return std::nullopt;
      const auto to = oemOf(moved->full());
      if (!to) return std::nullopt;
      // /-Y asks before it would replace a file there, /Y replaces it.
      return (command == HostCommand::MoveReplacing ? "move /Y " : "move /-Y ") + cmdQuoted(*from) +
             " " + cmdQuoted(*to);
    }
    case HostCommand::MakeWritable: return "attrib -r " + cmdQuoted(*from);
    case HostCommand::EndLinesWithCrLf: return crLfCommand(*from);
    // Rules of a host with owners, which this one does not refuse by.
    case HostCommand::KeepOthersFromWriting:
    case HostCommand::KeepOthersFromWritingFolder:
    case HostCommand::GiveToRunUser:
    case HostCommand::MakeFileOfItsOwn: return std::nullopt;
  }
  return std::nullopt;
}

std::optional<std::string> WindowsFileServices::hostPath(const std::string& path) {
  auto resolved = WindowsPaths::resolve(path);
  if (!resolved) return std::nullopt;
  return oemOf(resolved->full());
}

DosResult<FoundFile> WindowsFileServices::findFirst(const std::string& pattern,
                                                    std::uint8_t attributes) {
  found_.begin(attributes);
  auto resolved = WindowsPaths::resolve(pattern);
  if (!resolved) return std::unexpected(resolved.error());
  auto entries = WindowsPaths::listDirectory(resolved->directory);
  if (!entries) return dosFailure(FileNotFound);

  struct Match {
    std::uint8_t attributes;
    bool exact;  // the file system finds the entry under this name itself
    DosStamp written;
  };
  std::map<std::string, Match> matches;
  for (const WindowsEntry& entry : *entries) {
    auto name = dosNameOfEntry(entry);
    if (!name || !matchesDosPattern(resolved->dosName, *name)) continue;
    // Where two entries show one name, the one that the name reaches when it
    // is used is the one shown.
    auto longName = oemOf(entry.longName);
    const bool exact = !entry.shortName.empty() ||
                       (longName && std::ranges::equal(*longName, *name, [](char a, char b) {
                          return dosUpper(a) == b;
                        }));
    auto known = matches.find(*name);
    if (known != matches.end() && (known->second.exact || !exact)) continue;
    matches.insert_or_assign(
        *name, Match{static_cast<std::uint8_t>(entry.attributes & 0x3f), exact, entry.written});
  }
  for (const auto& [name, match] : matches) found_.add(name, match.attributes, match.written);
  return found_.first();
}

DosResult<FoundFile> WindowsFileServices::findNext() { return found_.next(); }

}  // namespace

std::unique_ptr<DosFileServices> makeWindowsFileServices() {
  return std::make_unique<WindowsFileServices>();
}

DosFileServices& processWindowsFileServices() {
  static WindowsFileServices services;
  return services;
}

}  // namespace queldar::platform
