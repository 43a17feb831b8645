/* Runs a command and writes the peak resident size that wait4 reports for
 * it, in KB, into REPORT.
 *
 * Usage: maxrss REPORT COMMAND [ARGUMENT...]
 *
 * A child keeps the peak of the process it was spawned from as its own
 * starting point, so the figure is only the command's when the spawner is
 * smaller than the command: this program is linked statically for that.
 * Exits with the command's status, or 127 when it could not be run. */

#define _GNU_SOURCE
#include <spawn.h>
#include <stdio.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/wait.h>

extern char **environ;

int main(int argc, char **argv) {
  if (argc < 3) {
    fprintf(stderr, "usage: maxrss REPORT COMMAND [ARGUMENT...]\n");
    return 127;
  }
  pid_t pid;
  int error = posix_spawnp(&pid, argv[2], NULL, NULL, argv + 2, environ);
  if (error != 0) {
    fprintf(stderr, "maxrss: %s: %s\n", argv[2], strerror(error));
    return 127;
  }
  int status;
  struct rusage usage;
  if (wait4(pid, &status, 0, &usage) != pid) {
    perror("maxrss: wait4");
    return 127;
  }
  FILE *report = fopen(argv[1], "w");
  if (report == NULL || fprintf(report, "%ld\n", usage.ru_maxrss) < 0 || fclose(report) != 0) {
    perror(argv[1]);
    return 127;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}
