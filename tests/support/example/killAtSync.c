// Preloaded into a process, ends it with SIGKILL as it asks for its Nth sync of a file to disk
// (fsync or fdatasync), where N is the environment's QMT_KILL_AT_SYNC. The syncs mark where the
// storage commits, so a run for each N stops a command once between every two commits.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <signal.h>
#include <stdatomic.h>
#include <stdlib.h>
#include <unistd.h>

static atomic_long syncs;

static void countSync(void) {
  const char* limit = getenv("QMT_KILL_AT_SYNC");
  if (limit && atomic_fetch_add(&syncs, 1) + 1 == atol(limit)) kill(getpid(), SIGKILL);
}

int fsync(int fd) {
  countSync();
  int (*const next)(int) = (int (*)(int))dlsym(RTLD_NEXT, "fsync");
  return next(fd);
}

int fdatasync(int fd) {
  countSync();
  int (*const next)(int) = (int (*)(int))dlsym(RTLD_NEXT, "fdatasync");
  return next(fd);
}
