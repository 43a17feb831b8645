#include <string>

#include "platform/HostDosServices.h"
#include "updater/RunSequence.h"

int main(int argc, char** argv) {
  // The program takes its argument as one command tail, as it would be typed.
  std::string tail;
  for (int i = 1; i < argc; ++i) {
    if (i > 1) tail += ' ';
    tail += argv[i];
  }
  auto dos = queldar::platform::makeHostDosServices();
  return queldar::updater::runUpdater(*dos, tail);
}
