/* The floor of a safe replacement of a file: its bytes copied 1 MB at a time
 * into a temporary file beside it, the copy synced, renamed over the original
 * and the folder synced. No line work at all: no program that replaces the
 * file safely can do less.
 *
 * Usage: durable-copy [--overlap] FILE
 *
 * With --overlap a second thread syncs the copy's data every 8 MB while the
 * copy grows, so that the sync at the end has only the last few megabytes left
 * to write. Any failure ends the program with status 1. */

#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <libgen.h>
#include <limits.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

enum { BUFFER_BYTES = 1 << 20 };
static const off_t SYNC_BYTES = 8 << 20;

static void fail(const char *what, const char *name, int error) {
  fprintf(stderr, "durable-copy: %s %s: %s\n", what, name, strerror(error));
  exit(1);
}

/* The writer asks for a sync each time the copy has grown by SYNC_BYTES; the
 * thread runs one fdatasync at a time and then takes the latest request. */
struct syncer {
  pthread_mutex_t lock;
  pthread_cond_t wake;
  int fd;
  off_t requested, synced;
  int stopping, error;
};

static void *sync_loop(void *arg) {
  struct syncer *s = arg;
  pthread_mutex_lock(&s->lock);
  for (;;) {
    while (!s->stopping && s->requested <= s->synced) pthread_cond_wait(&s->wake, &s->lock);
    if (s->stopping) break;
    off_t up_to = s->requested;
    pthread_mutex_unlock(&s->lock);
    int error = fdatasync(s->fd) == 0 ? 0 : errno;
    pthread_mutex_lock(&s->lock);
    if (error != 0 && s->error == 0) s->error = error;
    s->synced = up_to;
  }
  pthread_mutex_unlock(&s->lock);
  return NULL;
}

static void tell(struct syncer *s, off_t requested, int stopping) {
  pthread_mutex_lock(&s->lock);
  if (requested > s->requested) s->requested = requested;
  s->stopping |= stopping;
  pthread_cond_signal(&s->wake);
  pthread_mutex_unlock(&s->lock);
}

int main(int argc, char **argv) {
  int overlap = argc == 3 && strcmp(argv[1], "--overlap") == 0;
  if (argc != 2 + overlap) {
    fprintf(stderr, "usage: durable-copy [--overlap] FILE\n");
    return 2;
  }
  const char *path = argv[1 + overlap];
  char temp[PATH_MAX], folder[PATH_MAX];
  if (snprintf(temp, sizeof temp, "%s.tmp", path) >= (int)sizeof temp)
    fail("naming", path, ENAMETOOLONG);
  snprintf(folder, sizeof folder, "%s", path);
  const char *folder_name = dirname(folder);

  int in = open(path, O_RDONLY | O_CLOEXEC);
  if (in < 0) fail("opening", path, errno);
  int out = open(temp, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (out < 0) fail("creating", temp, errno);
  char *buffer = malloc(BUFFER_BYTES);
  if (buffer == NULL) fail("allocating for", path, ENOMEM);

  struct syncer syncer = {PTHREAD_MUTEX_INITIALIZER, PTHREAD_COND_INITIALIZER, out, 0, 0, 0, 0};
  pthread_t thread;
  int started = 0;
  off_t written = 0, next_sync = SYNC_BYTES;
  for (;;) {
    ssize_t got = read(in, buffer, BUFFER_BYTES);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) fail("reading", path, errno);
    if (got == 0) break;
    for (ssize_t done = 0; done < got;) {
      ssize_t put = write(out, buffer + done, (size_t)(got - done));
      if (put < 0 && errno == EINTR) continue;
      if (put < 0) fail("writing", temp, errno);
      done += put;
    }
    written += got;
    if (overlap && written >= next_sync) {
      next_sync = written + SYNC_BYTES;
      if (!started) {
        int error = pthread_create(&thread, NULL, sync_loop, &syncer);
        if (error != 0) fail("starting the sync of", temp, error);
        started = 1;
      }
      tell(&syncer, written, 0);
    }
  }
  if (started) {
    tell(&syncer, 0, 1);
    int error = pthread_join(thread, NULL);
    if (error != 0) fail("waiting for the sync of", temp, error);
    if (syncer.error != 0) fail("syncing", temp, syncer.error);
  }
  free(buffer);
  if (fsync(out) != 0) fail("syncing", temp, errno);
  if (close(out) != 0) fail("closing", temp, errno);
  if (close(in) != 0) fail("closing", path, errno);
  if (rename(temp, path) != 0) fail("renaming", temp, errno);
  int dir = open(folder_name, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) fail("opening", folder_name, errno);
  if (fsync(dir) != 0) fail("syncing", folder_name, errno);
  if (close(dir) != 0) fail("closing", folder_name, errno);
  return 0;
}
