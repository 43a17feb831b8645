// Arbitrary names through the name rules: whatever comes out is a full DOS
// path of at most 129 characters made of valid 8.3 names, and no pattern is
// ever opened or put in a file's place.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <source_location>
#include <string>
#include <string_view>

#include "channels/ChannelTable.h"
#include "channels/NameRules.h"
#include "fake/FakeDos.h"

using namespace queldar;

namespace {

// Names the check that failed before the fuzzer reports the crash.
void check(bool condition, std::source_location where = std::source_location::current()) {
  if (condition) return;
  std::fprintf(stderr, "check failed at %s:%u\n", where.file_name(), where.line());
  std::abort();
}

// Wildcards pass here, since * and ? are not among the refused characters; the caller decides
// where they may stand. A trailing dot passes too: "ABC." has the base "ABC" and an empty
// extension.
bool validName(std::string_view name) {
  if (name.empty() || name.front() == '.') return false;
  const std::size_t dot = name.find('.');
  const std::string_view base = name.substr(0, dot);
  const std::string_view extension = dot == std::string_view::npos ? "" : name.substr(dot + 1);
  if (base.size() > 8 || extension.size() > 3) return false;
  // The split is at the first dot, so "A.B.C" leaves the extension "B.C", short enough but refused
  // for its second dot.
  if (extension.find('.') != std::string_view::npos) return false;
  // The unsigned type matters: as a signed char, a byte from 128 up would be negative and fail the
  // test for control characters.
  for (unsigned char c : name) {
    if (c < 32 || (c >= 'a' && c <= 'z')) return false;
    if (std::string_view("\"+,:;<=>[]|\\/").find(static_cast<char>(c)) != std::string_view::npos)
      return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string name(reinterpret_cast<const char*>(data), size);
  fake::FakeDos dos;
  dos.addDrive('D');
  // The drive check below accepts just C and D, so a drive added here has to be added there.
  dos.setCurrentDirectory('C', "BBS\\FILES");

  auto full = channels::fullPathOf(dos, name);
  if (full) {
    const std::string& path = full->path;
    check(path.size() <= channels::kMaxPathLength);
    check(path.size() >= 3 && path[1] == ':' && path[2] == '\\');
    check(path[0] == 'C' || path[0] == 'D');
    // A bare root such as "C:\" has no component to check.
    if (path.size() > 3) {
      std::size_t start = 3;
      // For "C:\BBS\A*.DIR" the first component is "BBS", from 3 to the backslash at 6; the next
      // starts at 7, is the last, and requires the pattern flag to be set.
      for (;;) {
        const std::size_t slash = path.find('\\', start);
        const std::string_view component = std::string_view(path).substr(
            start, slash == std::string::npos ? slash : slash - start);
        check(validName(component));
        const bool last = slash == std::string::npos;
        if (!last) check(component.find_first_of("*?") == std::string_view::npos);
        if (last) {
          check(full->pattern == (component.find_first_of("*?") != std::string_view::npos));
          break;
        }
        start = slash + 1;
      }
    }
  }

  channels::ChannelTable table(dos);
  auto opened = table.openChannel(name, 1, channels::OpenMode::Output);
  // A name without a full path sets no expectation here; the calls must merely return.
  if (full && full->pattern) check(!opened && opened.error() == channels::ErrorCode::BadFileName);
  auto replaced = table.replaceFile("OTHER.DIR", name);
  if (full && full->pattern)
    check(!replaced && replaced.error() == channels::ErrorCode::BadFileName);
  (void)table.closeAllChannels();
  return 0;
}
