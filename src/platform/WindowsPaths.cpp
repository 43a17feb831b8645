#include "platform/WindowsPaths.h"

#include <windows.h>

#include "platform/DosNameBytes.h"
#include "platform/HostNames.h"
#include "platform/HostPathWalk.h"
#include "platform/WindowsErrors.h"

namespace queldar::platform {

namespace {

std::wstring joinPath(std::wstring_view directory, std::wstring_view name) {
  std::wstring result(directory);
  if (result.empty() || result.back() != L'\\') result += L'\\';
  result += name;
  return result;
}

bool isDirectory(const std::wstring& path) {
  const DWORD attributes = ::GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

bool hasWildcard(std::string_view name) { return name.find_first_of("*?") != name.npos; }

WindowsEntry entryOf(const WIN32_FIND_DATAW& data) {
  WindowsEntry entry{data.cFileName, data.cAlternateFileName, data.dwFileAttributes, {}};
  FILETIME local;
  WORD date = 0, time = 0;
  if (::FileTimeToLocalFileTime(&data.ftLastWriteTime, &local) &&
      ::FileTimeToDosDateTime(&local, &date, &time))
    entry.written = DosStamp{date, time};
  return entry;
}

// The entry the file system itself finds under a name, in any case and by
// its short name.
std::optional<WindowsEntry> findExactly(const std::wstring& directory, std::string_view dosName) {
  // FindFirstFileW reads * and ? as a pattern, so such a name would return whichever entry
  // happened to fit.
  if (dosName.empty() || hasWildcard(dosName)) return std::nullopt;
  WIN32_FIND_DATAW data;
  HANDLE search = ::FindFirstFileW(joinPath(directory, wideOf(dosName)).c_str(), &data);
  if (search == INVALID_HANDLE_VALUE) return std::nullopt;
  ::FindClose(search);
  return entryOf(data);
}

std::optional<std::wstring> lookUp(const std::wstring& directory, std::string_view dosName) {
  // The long name is returned even when the short one matched: PROGRA~1 can come back as Program
  // Files.
  if (auto exact = findExactly(directory, dosName)) return exact->longName;
  // Asked again because findExactly gives the same null for a pattern as for a miss; a pattern
  // must not go on to the folded match.
  if (dosName.empty() || hasWildcard(dosName)) return std::nullopt;
  auto entries = WindowsPaths::listDirectory(directory);
  if (!entries) return std::nullopt;
  if (auto folded = foldedEntryOf(*entries, dosName)) return (*entries)[*folded].longName;
  return std::nullopt;
}

}  // namespace

// Converts in two calls, the first only measuring. Empty input returns early because the system
// call treats a size of zero as an error.
std::wstring wideOf(std::string_view oemBytes) {
  if (oemBytes.empty()) return {};
  const int size = static_cast<int>(oemBytes.size());
  const int length = ::MultiByteToWideChar(CP_OEMCP, 0, oemBytes.data(), size, nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(length), L'\0');
  ::MultiByteToWideChar(CP_OEMCP, 0, oemBytes.data(), size, wide.data(), length);
  return wide;
}

// Null means the OEM code page cannot spell the name. Best-fit substitutes are turned off so that
// a look-alike character counts as a loss instead of quietly naming another file.
std::optional<std::string> oemOf(std::wstring_view wide) {
  if (wide.empty()) return std::string();
  const int size = static_cast<int>(wide.size());
  BOOL lossy = FALSE;
  const int length = ::WideCharToMultiByte(CP_OEMCP, WC_NO_BEST_FIT_CHARS, wide.data(), size,
                                           nullptr, 0, nullptr, &lossy);
  std::string bytes(static_cast<std::size_t>(length), '\0');
  ::WideCharToMultiByte(CP_OEMCP, WC_NO_BEST_FIT_CHARS, wide.data(), size, bytes.data(), length,
                        nullptr, &lossy);
  if (lossy || length == 0) return std::nullopt;
  return bytes;
}

std::optional<std::string> dosNameOfEntry(const WindowsEntry& entry) {
  auto name = oemOf(entry.shortName.empty() ? entry.longName : entry.shortName);
  if (!name) return std::nullopt;
  return dosFormOf(*name);
}

// Entries with a short name are skipped, since the file system finds those under that name itself.
// The indexes lead back to the full list: if entry 0 is skipped, names[0] belongs to entry 1.
std::optional<std::size_t> foldedEntryOf(const std::vector<WindowsEntry>& entries,
                                         std::string_view dosName) {
  std::vector<std::string> names;
  std::vector<std::size_t> indexes;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (!entries[i].shortName.empty()) continue;
    if (auto name = oemOf(entries[i].longName)) {
      names.push_back(std::move(*name));
      indexes.push_back(i);
    }
  }
  auto chosen = chooseHostName(names, dosName);
  if (!chosen) return std::nullopt;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (names[i] == *chosen) return indexes[i];
  }
  return std::nullopt;
}

std::wstring WindowsPath::entryIn(std::wstring_view name) const {
  return joinPath(directory, name);
}

// Without a host name this is the path a new file would get, so a result does not mean that the
// file exists.
std::wstring WindowsPath::full() const {
  return entryIn(hostName.value_or(wideOf(hostNameForNew(dosName))));
}

bool driveLetterExists(std::uint8_t drive) {
  // Drives count from 0, so C: is 2 and tests bit value 4. The bound comes first because shifting
  // by 32 or more is undefined.
  return drive < 26 && (::GetLogicalDrives() & (1u << drive)) != 0;
}

namespace {

// The folders of a drive's current directory, by long name and, as far as
// they have one, by DOS name.
std::optional<HostFolders<std::wstring>> currentFoldersOf(std::uint8_t drive) {
  // A drive without a backslash stands for its current directory, not its root. The drive must
  // already be known to be below 26.
  const wchar_t driveOnly[] = {static_cast<wchar_t>(L'A' + drive), L':', L'\0'};
  wchar_t buffer[MAX_PATH + 1];
  const DWORD length = ::GetFullPathNameW(driveOnly, MAX_PATH + 1, buffer, nullptr);
  // On success the length leaves out the terminator; a larger value is the size needed, with the
  // buffer unfilled, and zero is a failure.
  if (length < 3 || length > MAX_PATH) return std::nullopt;
  HostFolders<std::wstring> result;
  std::wstring at(buffer, 3);  // "D:\\"
  std::wstring_view rest(buffer + 3, length - 3);
  while (!rest.empty()) {
    const std::size_t end = rest.find(L'\\');
    const std::wstring_view name = rest.substr(0, end);
    rest = end == rest.npos ? std::wstring_view() : rest.substr(end + 1);
    if (name.empty()) continue;
    at = joinPath(at, name);
    result.hostNames.emplace_back(name);
    // Keeps the DOS names an unbroken run from the root. If the second of three folders has none,
    // the third sees 1 + 1 < 3 and is skipped too, while the host names stay complete.
    if (result.dosNames.size() + 1 < result.hostNames.size()) continue;
    WIN32_FIND_DATAW data;
    HANDLE search = ::FindFirstFileW(at.c_str(), &data);
    if (search == INVALID_HANDLE_VALUE) continue;
    ::FindClose(search);
    if (auto dosName = dosNameOfEntry(entryOf(data))) result.dosNames.push_back(*dosName);
  }
  return result;
}

}  // namespace

DosResult<std::string> WindowsPaths::currentDirectory(std::uint8_t drive) {
  if (!driveLetterExists(drive)) return dosFailure(InvalidDrive);
  return dosFormOfFolders(currentFoldersOf(drive));
}

DosResult<WindowsPath> WindowsPaths::resolve(const std::string& dosPath) {
  if (dosPath.size() < 2 || dosPath[1] != ':') return dosFailure(PathNotFound);
  const char letter = dosUpper(dosPath[0]);
  if (letter < 'A' || letter > 'Z') return dosFailure(PathNotFound);
  const auto drive = static_cast<std::uint8_t>(letter - 'A');
  if (!driveLetterExists(drive)) return dosFailure(PathNotFound);
  return walkDosPath<WindowsPath>(
      {static_cast<wchar_t>(letter), L':', L'\\'}, std::string_view(dosPath).substr(2),
      [drive] { return currentFoldersOf(drive); }, lookUp, joinPath,
      [](const WindowsPath& path) -> std::optional<DosFailure> {
        if (isDirectory(path.directory)) return std::nullopt;
        return DosFailure{PathNotFound, PathNotFound};
      });
}

// Null means the search could not start, which differs from a list with no entries. The order is
// the file system's own.
std::optional<std::vector<WindowsEntry>> WindowsPaths::listDirectory(
    const std::wstring& directory) {
  WIN32_FIND_DATAW data;
  HANDLE search = ::FindFirstFileW(joinPath(directory, L"*").c_str(), &data);
  if (search == INVALID_HANDLE_VALUE) return std::nullopt;
  std::vector<WindowsEntry> entries;
  do {
    const std::wstring_view name = data.cFileName;
    if (name == L"." || name == L"..") continue;
    entries.push_back(entryOf(data));
  } while (::FindNextFileW(search, &data));
  ::FindClose(search);
  return entries;
}

// Tells a missing file from a missing folder. The error comes in as a value because the folder
// check makes a system call that can overwrite GetLastError.
DosFailure WindowsPaths::failureIn(std::uint32_t hostError, const std::wstring& directory) {
  if (hostError == ERROR_FILE_NOT_FOUND && !isDirectory(directory))
    return DosFailure{PathNotFound, PathNotFound};
  return dosFailureOfWindowsError(hostError);
}

}  // namespace queldar::platform
