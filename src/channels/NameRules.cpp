#include "channels/NameRules.h"

#include <algorithm>
#include <array>
#include <vector>

#include "platform/DosNameBytes.h"

namespace queldar::channels {

namespace {

bool isSeparator(char c) { return c == '\\' || c == '/'; }
bool isWildcard(char c) { return c == '*' || c == '?'; }

// Builds a full path component by component, so that the length limit is
// checked as the path grows and ".." can take back what was built.
class PathBuilder {
 public:
  explicit PathBuilder(char drive) : path_{drive, ':'} { path_.reserve(kMaxPathLength + 1); }

  Status append(std::string_view component) {
    if (component.empty() || component == ".") return {};
    if (component == "..") {
      if (starts_.empty()) return failWith(ErrorCode::BadFileName);
      path_.resize(starts_.back());
      starts_.pop_back();
      return {};
    }
    auto name = platform::eightDotThreeOf(component);
    if (!name || path_.size() + 1 + name->size() > kMaxPathLength)
      return failWith(ErrorCode::BadFileName);
    starts_.push_back(path_.size());
    path_ += '\\';
    path_ += *name;
    return {};
  }

  std::string finish() && {
    if (starts_.empty()) path_ += '\\';
    return std::move(path_);
  }

 private:
  std::string path_;
  std::vector<std::size_t> starts_;  // where each component's backslash stands
};

// The first four characters of a device name, in capitals, or nothing.
std::string deviceOf(std::string_view name) {
  if (name.size() < 5 || name[4] != ':') return {};
  return platform::dosUpper(name.substr(0, 4));
}

}  // namespace

bool isDeviceName(std::string_view name) {
  static constexpr std::array<std::string_view, 9> kDevices = {
      "KYBD", "SCRN", "CONS", "COM1", "COM2", "LPT1", "LPT2", "LPT3", "PIPE"};
  return std::ranges::find(kDevices, deviceOf(name)) != kDevices.end();
}

bool isConsoleName(std::string_view name) { return deviceOf(name) == "CONS"; }

Result<FullPath> fullPathOf(platform::DosFileServices& dos, std::string_view name) {
  std::uint8_t drive;
  if (name.size() >= 2 && name[1] == ':') {
    char letter = platform::dosUpper(name[0]);
    if (letter < 'A' || letter > 'Z') return failWith(ErrorCode::DeviceUnavailable);
    drive = static_cast<std::uint8_t>(letter - 'A');
    name.remove_prefix(2);
  } else {
    drive = dos.currentDrive();
  }
  if (!dos.driveExists(drive)) return failWith(ErrorCode::DeviceUnavailable);

  std::string text;
  if (name.empty() || !isSeparator(name.front())) {
    auto current = dos.currentDirectory(drive);
    if (!current) return failWith(ErrorCode::DeviceUnavailable);
    text = "\\" + *current + "\\";
  }
  text += name;

  // Refuses what DOS names cannot hold before any component is folded; each
  // component is upper-cased as it is folded.
  for (char c : text) {
    if (platform::isForbiddenInDosName(static_cast<unsigned char>(c)))
      return failWith(ErrorCode::BadFileName);
  }
  PathBuilder builder(static_cast<char>('A' + drive));
  for (std::string_view rest = text;;) {
    const auto end = std::ranges::find_if(rest, isSeparator);
    const std::size_t length = static_cast<std::size_t>(end - rest.begin());
    if (auto s = builder.append(rest.substr(0, length)); !s) return std::unexpected(s.error());
    if (end == rest.end()) break;
    rest.remove_prefix(length + 1);
  }
  FullPath result{std::move(builder).finish()};
  // Judged on the names as folded: a wildcard cut off with the extension
  // makes no pattern, and only the last name may be one.
  const auto lastName =
      result.path.begin() + static_cast<std::ptrdiff_t>(result.path.rfind('\\') + 1);
  const auto wildcard = std::find_if(result.path.begin(), result.path.end(), isWildcard);
  if (wildcard < lastName) return failWith(ErrorCode::BadFileName);
  result.pattern = wildcard != result.path.end();
  return result;
}

Result<std::string> singleFilePath(platform::DosFileServices& dos, std::string_view name) {
  auto full = fullPathOf(dos, name);
  if (!full) return std::unexpected(full.error());
  if (full->pattern) return failWith(ErrorCode::BadFileName);
  return std::move(full->path);
}

}  // namespace queldar::channels
