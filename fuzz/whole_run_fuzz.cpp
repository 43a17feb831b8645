// A whole run on the in-memory DOS with fuzzed configuration, directory file
// and files list: it never crashes, ends with one of its exit statuses, and
// the directory file is either untouched, replaced by a complete new one, or
// (only after a failed rename) gone with the new one beside it.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "fake/FakeDos.h"
#include "updater/RunSequence.h"

namespace {

constexpr const char* kDirectoryPath = "C:\\BBS\\FILES.DIR";
constexpr const char* kTempPath = "C:\\BBS\\QVD$$$$$.$$0";

void check(bool condition) {
  if (!condition) std::abort();
}

// Takes the text up to the next LF (or the rest) off the front of `input`.
std::string_view field(std::string_view& input) {
  const std::size_t end = input.find('\n');
  std::string_view value = input.substr(0, end);
  input.remove_prefix(end == std::string_view::npos ? input.size() : end + 1);
  return value;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  if (input.empty()) return 0;
  const unsigned char shape = static_cast<unsigned char>(input.front());
  input.remove_prefix(1);

  // The first fields fill the configuration lines that shape what is
  // written; the paths stay fixed so that the copy pass is reached.
  const std::string_view listName = field(input);
  const std::string_view suffix = field(input);
  const std::string_view description = field(input);
  const std::string_view lead = (shape & 1) ? std::string_view("NONE") : field(input);
  const std::string directory(input);

  std::string config;
  config.append("C:\\LISTS\r\n").append(listName).append("\r\n");
  config.append(kDirectoryPath).append("\r\n").append(suffix).append("\r\n");
  config.append(description).append("\r\n").append(lead).append("\r\n");

  queldar::fake::FakeDos dos;
  dos.addFile("C:\\QUELDAR.CFG", config);
  dos.addFile(kDirectoryPath, directory);
  dos.addDirectory("C:\\LISTS");
  if (shape & 2) dos.addFile("C:\\LISTS\\ALLFILES.ZIP", std::string(shape, 'z'));

  const int status = queldar::updater::runUpdater(dos, "");
  check(status == 0 || status == 1 || status == 2 || status == 255);

  const bool directoryThere = dos.exists(kDirectoryPath);
  if (status == 0 || status == 2) {
    // A completed run leaves the new directory in place and nothing beside it.
    check(directoryThere && !dos.exists(kTempPath));
    const std::string now = dos.contents(kDirectoryPath);
    check(now.size() >= 2 && now.ends_with("\r\n"));
  } else if (directoryThere) {
    check(dos.contents(kDirectoryPath) == directory);
  } else {
    check(dos.exists(kTempPath));
  }
  return 0;
}
