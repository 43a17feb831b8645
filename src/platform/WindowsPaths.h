// Where a full DOS path lies on a Windows host: drive letters are the
// system's own, the file system finds a name without regard to case and by
// its short name, and a long name without a short name is reached by its
// DOS form.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/DosServices.h"

namespace queldar::platform {

// DOS names are bytes of the OEM code page; the system's names are wide.
std::wstring wideOf(std::string_view oemBytes);
// None for a name the OEM code page cannot spell.
std::optional<std::string> oemOf(std::wstring_view wide);

// One directory entry as a directory listing shows it: the long name, the
// short name the file system keeps for it ("" when it keeps none) and the
// attributes.
struct WindowsEntry {
  std::wstring longName;
  std::wstring shortName;
  std::uint32_t attributes = 0;
  DosStamp written;  // last written, in local time
};

// The DOS name an entry shows: its short name where the file system keeps
// one, otherwise the DOS form of its long name. None when it has neither.
std::optional<std::string> dosNameOfEntry(const WindowsEntry& entry);

// Among entries that the file system did not find under a DOS name itself,
// the one whose long name, without a short name, folds to it. None when no
// entry does.
std::optional<std::size_t> foldedEntryOf(const std::vector<WindowsEntry>& entries,
                                         std::string_view dosName);

// A DOS path whose directory exists, with the entry its last name reaches.
struct WindowsPath {
  std::wstring directory;                // "C:\\", "C:\\BBS"
  std::string dosName;                   // the last DOS name as given ("" for the root)
  std::optional<std::wstring> hostName;  // the long name of the existing entry

  // The path of the entry, or of the name to make when there is none.
  std::wstring full() const;
  std::wstring entryIn(std::wstring_view name) const;
};

class WindowsPaths {
 public:
  // The current directory of a drive in DOS form ("" for the root); path not
  // found when one of its names has no DOS form.
  static DosResult<std::string> currentDirectory(std::uint8_t drive);
  // Path not found when a directory of the path is missing or is no
  // directory, or the drive is one the system does not have.
  static DosResult<WindowsPath> resolve(const std::string& dosPath);
  // Every entry of a directory but "." and ".."; none when it cannot be
  // listed.
  static std::optional<std::vector<WindowsEntry>> listDirectory(const std::wstring& directory);
  // A refusal naming a missing file, read against the parent: file not
  // found while the directory is there, path not found once it is not.
  static DosFailure failureIn(std::uint32_t hostError, const std::wstring& directory);
};

bool driveLetterExists(std::uint8_t drive);

}  // namespace queldar::platform
