#include <string>

#include "platform/LinuxDosServices.h"
#include "platform/ProcessStart.h"
#include "updater/RunSequence.h"

int main(int argc, char** argv) {
  // Before anything is opened, so that no file becomes standard output.
  if (!queldar::platform::openClosedStandardDescriptors()) return 255;
  // The program takes its argument as one command tail, as it would be typed.
  std::string tail;
  for (int i = 1; i < argc; ++i) {
    if (i > 1) tail += ' ';
    tail += argv[i];
  }
  auto dos = queldar::platform::makeLinuxDosServices();
  return queldar::updater::runUpdater(*dos, tail);
}
