// A board on the in-memory DOS for whole runs of the updater: the paths, the
// six configuration lines, a files list of 12345 bytes and a directory file,
// and the console texts a run writes.
#pragma once

#include <string>
#include <vector>

#include "board_paths.h"
#include "fake/FakeDos.h"

namespace queldar::updater::scene {

inline const std::string kBanner =
    "\r\n"
    "QUELDAR v1.35  ==  April 7, 1993\r\n"
    "The Wendmark QVD Files List Entry Updater, by Corvane.\r\n"
    "Corvane's Tinderbox BBS  (555) 010-0163  Nodes 99:999/0 and 99:999/1\r\n";
inline const std::string kDone = "\b\b\b Done. \r\n \r\n \r\n";

using board::kConfigPath;
using board::kDirectoryPath;
using board::kListPath;
using board::kTempPath;
using board::linesOf;
inline const std::string kDescription = "The complete list of files on this board!";
inline const std::string kListMessage =
    "\r\n Error Opening Archived File List 'C:\\LISTS\\ALLFILES.ZIP'... Continuing.\r\n\r\n";

inline std::string progressStart(const std::string& path) {
  return "\r\n\xFE Verifying " + path + " ...      " + " Done. \r\n" + "\xFE Creating a New " +
         path + " ...    ";
}

// A directory line of the usual width.
inline std::string wide(std::string text, std::size_t width = 60) {
  text.resize(width, ' ');
  return text;
}

// The entry line the run writes with L = 60, ALLFILES.ZIP, suffix ABC and
// the standard description.
inline std::string entryLine(const std::string& sizeColumns) {
  return "ALLFILES.ZIP  " + sizeColumns + "  04-07-93  The complete list of filABC";
}

struct Scene {
  std::string listDirectory = "C:\\LISTS";
  std::string listName = "ALLFILES.ZIP";
  std::string directoryPath = kDirectoryPath;
  std::string suffix = "ABC";
  std::string description = kDescription;
  std::string leadText = "NONE";
};

inline std::string configText(const Scene& s) {
  return linesOf(
      {s.listDirectory, s.listName, s.directoryPath, s.suffix, s.description, s.leadText});
}

// The configuration, a files list of 12345 bytes and the directory file.
inline void addScene(fake::FakeDos& dos, const Scene& s, const std::string& directory) {
  dos.addFile(kConfigPath, configText(s));
  dos.addFile(kListPath, std::string(12345, 'x'));
  dos.addFile(kDirectoryPath, directory);
}

}  // namespace queldar::updater::scene
