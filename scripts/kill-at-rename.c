/* Preloaded by scripts/kill-test: the process kills itself with SIGKILL
   right before (QUELDAR_KILL_AT=before) or right after (=after) its rename,
   the moment the directory file is replaced (renameat(2) relative to the
   folder's descriptor; rename and renameat2 for older builds), or with
   QUELDAR_KILL_NTH=n its nth rename of any kind (a run that keeps a backup
   makes two). */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* Whether this rename is the one to be killed at. */
static int chosen(void) {
  static int count = 0;
  const char *nth = getenv("QUELDAR_KILL_NTH");
  return ++count == (nth ? atoi(nth) : 1);
}

int rename(const char *from, const char *to) {
  int (*real)(const char *, const char *) =
      (int (*)(const char *, const char *))dlsym(RTLD_NEXT, "rename");
  const char *at = chosen() ? getenv("QUELDAR_KILL_AT") : NULL;
  if (at && strcmp(at, "before") == 0) raise(SIGKILL);
  const int result = real(from, to);
  if (at && strcmp(at, "after") == 0) raise(SIGKILL);
  return result;
}

int renameat2(int fromDir, const char *from, int toDir, const char *to, unsigned flags) {
  int (*real)(int, const char *, int, const char *, unsigned) =
      (int (*)(int, const char *, int, const char *, unsigned))dlsym(RTLD_NEXT, "renameat2");
  const char *at = chosen() ? getenv("QUELDAR_KILL_AT") : NULL;
  if (at && strcmp(at, "before") == 0) raise(SIGKILL);
  const int result = real(fromDir, from, toDir, to, flags);
  if (at && strcmp(at, "after") == 0) raise(SIGKILL);
  return result;
}

int renameat(int fromDir, const char *from, int toDir, const char *to) {
  int (*real)(int, const char *, int, const char *) =
      (int (*)(int, const char *, int, const char *))dlsym(RTLD_NEXT, "renameat");
  const char *at = chosen() ? getenv("QUELDAR_KILL_AT") : NULL;
  if (at && strcmp(at, "before") == 0) raise(SIGKILL);
  const int result = real(fromDir, from, toDir, to);
  if (at && strcmp(at, "after") == 0) raise(SIGKILL);
  return result;
}
