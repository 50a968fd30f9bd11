#pragma once
/* Processes as /proc tells them, and signals that reach only the process a listing read.
 *
 * Shared by the process guard (libs/guard, a program on the C library alone) and the program
 * (platform/Process.cpp), so it is plain C on the C library: static inline functions, no
 * allocation but malloc, no stdio.
 *
 * A pid read from a listing may be free again a moment later and then name any new process.
 * drelk_proc_open takes a pidfd first and then checks, from /proc, that the pid still names
 * the process listed (its start time and its parent); a signal sent through that pidfd can
 * reach no other process, whatever happens to the number afterwards. */
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stddef.h>
#include <stdlib.h>
#include <string.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <unistd.h>

struct drelk_proc {
  pid_t pid;
  pid_t parent;
  pid_t group;
  pid_t session;
  unsigned long long start; /* clock ticks after boot: a pid used again is another process */
  char state;               /* 'R', 'S', 'D', 'Z', ... */
  int below;                /* set by drelk_proc_mark_below */
};

/* Parses the text of /proc/<pid>/stat, "pid (name) state ppid pgrp session ... starttime ...":
 * the name may hold anything, ')' and spaces included, so the last ')' ends it; the start time
 * is the twentieth field after it. 1 when every field was there. */
static inline int drelk_proc_parse(const char* text, struct drelk_proc* out) {
  const char* field = strrchr(text, ')');
  if (!field) return 0;
  char* end = NULL;
  const long pid = strtol(text, &end, 10);
  if (pid <= 0 || end == text) return 0;
  memset(out, 0, sizeof *out);
  out->pid = (pid_t)pid;
  ++field;
  int index = 1;
  for (; index <= 20; ++index) {
    while (*field == ' ') ++field;
    if (*field == '\0') break;
    if (index == 1) out->state = *field;
    if (index == 2) out->parent = (pid_t)strtol(field, NULL, 10);
    if (index == 3) out->group = (pid_t)strtol(field, NULL, 10);
    if (index == 4) out->session = (pid_t)strtol(field, NULL, 10);
    if (index == 20) out->start = strtoull(field, NULL, 10);
    while (*field != ' ' && *field != '\0') ++field;
  }
  return index > 20;
}

/* Reads /proc/<pid>/stat; 1, or 0 when the process is gone or the text unreadable. */
static inline int drelk_proc_read(pid_t pid, struct drelk_proc* out) {
  char path[32] = "/proc/";
  char digits[12];
  size_t count = 0;
  for (unsigned long value = (unsigned long)pid; count == 0 || value > 0; value /= 10)
    digits[count++] = (char)('0' + value % 10);
  size_t at = 6;
  while (count > 0) path[at++] = digits[--count];
  memcpy(path + at, "/stat", 6);
  const int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  char text[2048]; /* 52 fields of at most 20 digits and a name of 64 bytes at the most */
  ssize_t got;
  do {
    got = read(fd, text, sizeof text - 1);
  } while (got < 0 && errno == EINTR);
  close(fd);
  if (got <= 0) return 0;
  text[got] = '\0';
  return drelk_proc_parse(text, out) && out->pid == pid;
}

static inline int drelk_proc_by_pid(const void* a, const void* b) {
  const pid_t x = ((const struct drelk_proc*)a)->pid;
  const pid_t y = ((const struct drelk_proc*)b)->pid;
  return (x > y) - (x < y);
}

/* Every process /proc lists now, sorted by pid, in a block of `*count` the caller frees; NULL
 * when /proc cannot be read or memory runs out. One that ends while it is read is left out. */
static inline struct drelk_proc* drelk_proc_list(size_t* count) {
  *count = 0;
  size_t capacity = 256;
  struct drelk_proc* list = (struct drelk_proc*)malloc(capacity * sizeof *list);
  DIR* proc = opendir("/proc");
  if (!list || !proc) {
    free(list);
    if (proc) closedir(proc);
    return NULL;
  }
  for (struct dirent* entry; (entry = readdir(proc)) != NULL;) {
    char* end = NULL;
    const long pid = strtol(entry->d_name, &end, 10);
    if (pid <= 0 || *end != '\0') continue;
    struct drelk_proc process;
    if (!drelk_proc_read((pid_t)pid, &process)) continue;
    if (*count == capacity) {
      struct drelk_proc* larger = (struct drelk_proc*)realloc(list, 2 * capacity * sizeof *list);
      if (!larger) {
        free(list);
        closedir(proc);
        *count = 0;
        return NULL;
      }
      list = larger;
      capacity *= 2;
    }
    list[(*count)++] = process;
  }
  closedir(proc);
  qsort(list, *count, sizeof *list, drelk_proc_by_pid);
  return list;
}

/* Sets `below` on every process of a list sorted by pid whose chain of parents leads to
 * `root` (not on `root` itself). */
static inline void drelk_proc_mark_below(struct drelk_proc* list, size_t count, pid_t root) {
  for (size_t i = 0; i < count; ++i) list[i].below = 0;
  for (int grew = 1; grew;) {
    grew = 0;
    for (size_t i = 0; i < count; ++i) {
      if (list[i].below || list[i].pid == root) continue;
      int under = list[i].parent == root;
      if (!under) {
        struct drelk_proc key;
        memset(&key, 0, sizeof key);
        key.pid = list[i].parent;
        const struct drelk_proc* parent =
            (const struct drelk_proc*)bsearch(&key, list, count, sizeof *list, drelk_proc_by_pid);
        under = parent && parent->below;
      }
      if (under) list[i].below = grew = 1;
    }
  }
}

/* A pidfd (close-on-exec) of the process `listed` names when that is still the process the
 * listing read: the same start time, and the same parent or `adopter` (the subreaper an
 * orphan moves to; 0 for none). -1 otherwise, with errno ESRCH when the pid is free or now
 * names another process. */
static inline int drelk_proc_open(const struct drelk_proc* listed, pid_t adopter) {
  const int fd = (int)syscall(SYS_pidfd_open, listed->pid, 0);
  if (fd < 0) return -1;
  /* Read after the pidfd was taken: if the pid still names the listed process now, it did so
   * all along, and the pidfd is that process's. */
  struct drelk_proc now;
  if (!drelk_proc_read(listed->pid, &now) || now.start != listed->start ||
      (now.parent != listed->parent && (adopter == 0 || now.parent != adopter))) {
    close(fd);
    errno = ESRCH;
    return -1;
  }
  return fd;
}

/* 0, or -1 with errno (ESRCH once the process has been reaped). */
static inline int drelk_proc_send(int pidfd, int signal) {
  return (int)syscall(SYS_pidfd_send_signal, pidfd, signal, NULL, 0);
}

/* Sends `signal` to the listed process if it is still that one (drelk_proc_open); 0, or -1
 * with errno: ESRCH when it is gone or the pid names another process, EPERM when it may not
 * be signalled. */
static inline int drelk_proc_signal(const struct drelk_proc* listed, pid_t adopter, int signal) {
  const int fd = drelk_proc_open(listed, adopter);
  if (fd < 0) return -1;
  const int sent = drelk_proc_send(fd, signal);
  const int error = errno;
  close(fd);
  errno = error;
  return sent;
}
