/* Loaded into one measured run (LD_PRELOAD): when the program exits, copies
 * /proc/self/status and /proc/self/smaps_rollup into the file that
 * QBENCH_MEMORY names. A run too short to be sampled from outside still
 * leaves its peak resident size and the private memory it holds at its end. */

#define _GNU_SOURCE
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

static void copy(const char *from, int out) {
  int in = open(from, O_RDONLY | O_CLOEXEC);
  if (in < 0) return;
  char buffer[4096];
  ssize_t got;
  while ((got = read(in, buffer, sizeof buffer)) > 0) {
    if (write(out, buffer, (size_t)got) != got) break;
  }
  close(in);
}

__attribute__((destructor)) static void dump(void) {
  const char *name = getenv("QBENCH_MEMORY");
  if (name == NULL) return;
  int out = open(name, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (out < 0) return;
  copy("/proc/self/status", out);
  copy("/proc/self/smaps_rollup", out);
  close(out);
}
