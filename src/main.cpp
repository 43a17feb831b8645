#include <new>
#include <string>

#include "platform/HostDosServices.h"
#include "platform/ProcessStart.h"
#include "updater/FailureReporting.h"
#include "updater/RunSequence.h"

int main(int argc, char** argv) {
  using queldar::channels::ErrorCode;
  using queldar::updater::Step;
  using queldar::updater::StepFailure;
  // Before anything is opened, so that no file becomes standard output.
  const bool descriptors = queldar::platform::openClosedStandardDescriptors();
  queldar::platform::DosServices& dos = queldar::platform::processHostDosServices();
  if (!descriptors)
    return queldar::updater::endBeforeConsole(
        dos, StepFailure{ErrorCode::DeviceUnavailable, Step::Start});
  if (!queldar::platform::reserveMemoryForFailure())
    return queldar::updater::endBeforeConsole(dos,
                                              StepFailure{ErrorCode::OutOfMemory, Step::Start});

  // The program takes its argument as one command tail, as it would be typed.
  std::string tail;
  try {
    for (int i = 1; i < argc; ++i) {
      if (i > 1) tail += ' ';
      tail += argv[i];
    }
  } catch (const std::bad_alloc&) {
    return queldar::updater::endBeforeConsole(dos,
                                              StepFailure{ErrorCode::OutOfMemory, Step::Start});
  }
  return queldar::updater::runUpdater(dos, tail);
}
