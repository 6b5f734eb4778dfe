/* Preloaded into the door (or the reference) by bench/startup_breakdown.py:
 * stamps, on the monotonic clock the script reads too, the calls that mark
 * the stages of a start: the loader done (this library's constructor), every
 * file opened, the line thread started and joined, every write to standard
 * output. At exit the stamps go to the file named by STARTUP_PROBE_OUT, one
 * line each: seconds, what, detail. A stamp costs a clock read, so the
 * stages keep their length; the preload itself adds its own mapping to the
 * loader's share, as much for the reference as for the door. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <pthread.h>
#include <stdarg.h>
#include <stdatomic.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

enum { kMaxStamps = 512, kDetail = 80 };

struct Stamp {
  double seconds;
  const char* what;
  char detail[kDetail];
};

static struct Stamp stamps[kMaxStamps];
static atomic_int stampCount;

static void Note(const char* what, const char* detail) {
  const int i = atomic_fetch_add(&stampCount, 1);
  if (i >= kMaxStamps) return;
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  stamps[i].seconds = (double)t.tv_sec + (double)t.tv_nsec * 1e-9;
  stamps[i].what = what;
  if (detail) {
    /* The end of a path says which file it is. */
    const size_t n = strlen(detail);
    const char* from = n >= kDetail ? detail + n - (kDetail - 1) : detail;
    strncpy(stamps[i].detail, from, kDetail - 1);
  }
}

static void* Next(const char* name) { return dlsym(RTLD_NEXT, name); }

__attribute__((constructor)) static void Loaded(void) { Note("loaded", NULL); }

__attribute__((destructor)) static void Dump(void) {
  Note("exit", NULL);
  const char* path = getenv("STARTUP_PROBE_OUT");
  if (!path) return;
  FILE* f = fopen(path, "w");
  if (!f) return;
  int n = atomic_load(&stampCount);
  if (n > kMaxStamps) n = kMaxStamps;
  for (int i = 0; i < n; ++i) fprintf(f, "%.9f %s %s\n", stamps[i].seconds, stamps[i].what, stamps[i].detail);
  fclose(f);
}

int open(const char* path, int flags, ...) {
  static int (*real)(const char*, int, ...);
  if (!real) real = (int (*)(const char*, int, ...))Next("open");
  va_list ap;
  va_start(ap, flags);
  const mode_t mode = (flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE ? (mode_t)va_arg(ap, int) : 0;
  va_end(ap);
  Note("open", path);
  return real(path, flags, mode);
}

/* One call on a 64-bit system; a caller built for large files names this one. */
int open64(const char* path, int flags, ...) __attribute__((alias("open")));

ssize_t write(int fd, const void* buf, size_t n) {
  static ssize_t (*real)(int, const void*, size_t);
  if (!real) real = (ssize_t (*)(int, const void*, size_t))Next("write");
  const ssize_t r = real(fd, buf, n);
  if (fd == STDOUT_FILENO && r > 0) {
    char bytes[24];
    snprintf(bytes, sizeof bytes, "%zd", r);
    Note("out", bytes);
  }
  return r;
}

int pthread_create(pthread_t* t, const pthread_attr_t* a, void* (*run)(void*), void* arg) {
  static int (*real)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);
  if (!real) real = (int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*))Next("pthread_create");
  Note("thread", NULL);
  const int r = real(t, a, run, arg);
  Note("thread-started", NULL);
  return r;
}

int pthread_join(pthread_t t, void** result) {
  static int (*real)(pthread_t, void**);
  if (!real) real = (int (*)(pthread_t, void**))Next("pthread_join");
  Note("join", NULL);
  const int r = real(t, result);
  Note("joined", NULL);
  return r;
}
