#include <cstdio>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/HostDosServices.h"
#include "platform/ProcessStart.h"
#include "platform/ProgramArguments.h"
#include "updater/ExitNotice.h"
#include "updater/RunSequence.h"

namespace {

constexpr std::string_view kUsage =
    "Usage: queldar [--backup] [CONFIG-FILE]\n"
    "       queldar --dry-run [--backup] [CONFIG-FILE]\n"
    "       queldar --help | -h | /?\n"
    "       queldar --version\n"
    "Brings the files list entry of a bulletin board's directory file up to date.\n"
    "The arguments, joined with blanks, name the configuration file (QUELDAR.CFG\n"
    "when there are none). Its first six lines, each used exactly as written:\n"
    "  1  the folder that holds the files list, without a closing backslash\n"
    "  2  the files list's name, at most 14 characters; old entries begin with it\n"
    "  3  the directory file; the temporary file goes into its folder\n"
    "  4  the suffix written at the end of the new entry\n"
    "  5  the description of the new entry\n"
    "  6  the text of the lead line before the new entry, or NONE for none\n"
    "--dry-run changes nothing: it shows what the run would leave out of the\n"
    "directory file and add to it, as a unified diff on standard output.\n"
    "--backup keeps the directory file that the run replaces beside it, with the\n"
    "extension .BAK (FILES.DIR as FILES.BAK), in the same step; to put it back:\n"
    "  mv -f FILES.BAK FILES.DIR        (Windows: move /Y FILES.BAK FILES.DIR)\n"
    "Exit status: 0 updated; 1 a failure message, the directory file not replaced;\n"
    "2 updated, but the files list could not be opened (size 0); 255 fatal report.\n"
    "See queldar(1).\n";

constexpr std::string_view kVersion =
    "queldar " QUELDAR_VERSION
    "\n"
    "Copyright (c) QUELDAR contributors. MIT (Expat) licence: no warranty.\n";

// The text that a command line of one of the program's own options asks
// for. Only the whole command line counts: anything else, "--help" among
// other words included, names the configuration file as it always has.
std::optional<std::string_view> optionText(const std::vector<std::string>& arguments) {
  if (arguments.size() != 1) return std::nullopt;
  const std::string_view option = arguments.front();
  if (option == "--help" || option == "-h" || option == "/?") return kUsage;
  if (option == "--version") return kVersion;
  return std::nullopt;
}

}  // namespace

int main(int argc, char** argv) {
  using queldar::channels::ErrorCode;
  using queldar::updater::Step;
  using queldar::updater::StepFailure;
  // Before anything is opened, so that no file becomes standard output.
  const bool descriptors = queldar::platform::openClosedStandardDescriptors();
  const queldar::platform::DosServices dos = queldar::platform::processHostDosServices();
  const auto endBeforeConsole = [&dos](ErrorCode code) {
    return queldar::updater::endBeforeConsole(dos.system, StepFailure{code, Step::Start});
  };
  if (!descriptors) return endBeforeConsole(ErrorCode::DeviceUnavailable);
  if (!queldar::platform::reserveMemoryForFailure())
    return endBeforeConsole(ErrorCode::OutOfMemory);
  const auto arguments = queldar::platform::programArguments(argc, argv);
  if (!arguments) return endBeforeConsole(ErrorCode::OutOfMemory);
  if (auto text = optionText(*arguments)) {
    const bool written = std::fwrite(text->data(), 1, text->size(), stdout) == text->size();
    return written && std::fflush(stdout) == 0 ? 0 : 1;
  }

  // The options come first, each once, in either order; the rest names the
  // configuration file as ever.
  using queldar::updater::RunKind;
  queldar::updater::RunOptions options;
  std::size_t first = 0;
  for (; first < arguments->size(); ++first) {
    const std::string_view word = (*arguments)[first];
    if (word == "--dry-run" && options.kind != RunKind::DryRun)
      options.kind = RunKind::DryRun;
    else if (word == "--backup" && !options.backup)
      options.backup = true;
    else
      break;
  }
  // The program takes its argument as one command tail, as it would be typed.
  std::string tail;
  try {
    for (std::size_t i = first; i < arguments->size(); ++i) {
      if (i > first) tail += ' ';
      tail += (*arguments)[i];
    }
  } catch (const std::bad_alloc&) {
    return endBeforeConsole(ErrorCode::OutOfMemory);
  }
  return queldar::updater::runUpdater(dos, tail, options);
}
