// A board in a scratch directory for end-to-end runs: configuration file,
// directory file and files list as real host files, and the console text a
// run is expected to write. Tests that need other files lay them out in a
// ScratchDirectory of their own.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/DosNameBytes.h"

namespace queldar::e2e {

namespace fs = std::filesystem;

inline std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

inline void writeFile(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

// Lines ending in CR LF, as the program reads and writes them.
inline std::string crlfLines(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\r\n";
  return text;
}

// Today's date as the program stamps it: MM-DD-YY.
inline std::string todayStamp() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  ::localtime_r(&now, &local);
  char stamp[16];
  std::strftime(stamp, sizeof stamp, "%m-%d-%y", &local);
  return stamp;
}

// A scratch directory under /tmp whose name has a DOS form of its own (eight
// characters, no dot), removed again with everything in it.
class ScratchDirectory {
 public:
  ScratchDirectory() {
    char name[] = "/tmp/qeXXXXXX";
    if (::mkdtemp(name)) path_ = name;
  }
  ~ScratchDirectory() {
    std::error_code ignored;
    if (!path_.empty()) fs::remove_all(path_, ignored);
  }
  ScratchDirectory(const ScratchDirectory&) = delete;
  ScratchDirectory& operator=(const ScratchDirectory&) = delete;

  const fs::path& path() const { return path_; }
  // The same directory as a full DOS path: "C:\TMP\QEAB12CD".
  std::string dosPath() const {
    return "C:\\TMP\\" + platform::dosUpper(path_.filename().string());
  }

 private:
  fs::path path_;
};

// The temporary file a run makes beside the directory file.
inline constexpr const char* kTemporaryName = "QVD$$$$$.$$0";

// A line cut or padded with blanks to a width.
inline std::string padded(std::string line, std::size_t width = 60) {
  line.resize(width, ' ');
  return line;
}

// The board's directory file: two lines of files and, between them, an old
// entry of the files list; all three of the reference length 60.
inline const std::string kFooLine =
    padded("FOO.ZIP        12345  01-01-93  A file that is on this board.");
inline const std::string kOldEntry =
    padded("ALLFILES.ZIP      10  01-01-93  Old list of all the files.");
inline const std::string kBarLine =
    padded("BAR.ZIP          999  02-02-93  Another file on this board.");
inline const std::string kOldDirectory = crlfLines({kFooLine, kOldEntry, kBarLine});
inline constexpr std::size_t kListSize = 777;

// A board in a scratch directory: the run's working directory holds the
// configuration file; where the other files lie, and under which names the
// configuration finds them, is each test's to say.
struct Board {
  ScratchDirectory scratch;
  fs::path root = scratch.path();
  std::string dosRoot = scratch.dosPath();

  fs::path configFile = root / "queldar.cfg";
  fs::path listFile = root / "lists" / "allfiles.zip";
  fs::path directoryFile = root / "files.dir";
  fs::path workingDirectory = root;
  std::vector<std::string> arguments;
  std::string listDirectoryLine = dosRoot + "\\LISTS";
  std::string directoryLine = "FILES.DIR";  // relative: found in the working directory

  fs::path temporaryFile() const { return directoryFile.parent_path() / kTemporaryName; }

  // The configuration kept in `home`, named to the run by its full path: a
  // board that another account may change is run by root only with a
  // configuration in a folder of root's.
  void configurationIn(const ScratchDirectory& home) {
    std::error_code ignored;
    fs::remove(configFile, ignored);
    configFile = home.path() / "queldar.cfg";
    arguments = {home.dosPath() + "\\QUELDAR.CFG"};
    write();
  }
  // The configuration's name as the run was given it.
  std::string configurationName() const {
    return arguments.empty() ? "QUELDAR.CFG" : arguments.front();
  }

  void write() const {
    writeFile(configFile, crlfLines({listDirectoryLine, "ALLFILES.ZIP", directoryLine, " ABC",
                                     "List of all files on this board", "NONE"}));
    writeFile(listFile, std::string(kListSize, 'z'));
    writeFile(directoryFile, kOldDirectory);
  }
};

// Texts of the console, byte for byte.
namespace console {

inline const std::string kBanner =
    "\r\nQUELDAR v1.35  ==  April 7, 1993\r\n"
    "The Wendmark QVD Files List Entry Updater, by Corvane.\r\n"
    "Corvane's Tinderbox BBS  (555) 010-0163  Nodes 99:999/0 and 99:999/1\r\n";

inline std::string progressStart(const std::string& directoryPath) {
  return "\r\n\xfe Verifying " + directoryPath + " ...      " + " Done. \r\n" +
         "\xfe Creating a New " + directoryPath + " ...    ";
}

inline const std::string kDone = "\b\b\b Done. \r\n \r\n \r\n";

inline std::string genericFailure(int code, int step) {
  return "\r\n\r\n Weird Error # " + std::to_string(code) + " at line " + std::to_string(step) +
         " has occurred... Program Aborted.\r\n\r\n";
}

}  // namespace console

}  // namespace queldar::e2e
