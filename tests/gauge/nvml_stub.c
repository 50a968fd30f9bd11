/* A stand-in for the GPU vendor's management library, built in several variants (compile
 * definitions) and loaded by the monitor through the library search path. Every call it
 * receives is appended to the file named by GAUGE_STUB_LOG. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#ifndef STUB_COUNT
#define STUB_COUNT 2
#endif
#ifndef STUB_FAIL_HANDLE
/* Equals no index from 0 to 63, so by default each of those gets a handle. */
#define STUB_FAIL_HANDLE -1
#endif
#ifndef STUB_UTIL
#define STUB_UTIL 42
#endif
#ifndef STUB_INIT_DELAY_MS
#define STUB_INIT_DELAY_MS 0
#endif

/* Opens and closes the file on each call, so a line is written out before the stub function goes
   on and the log keeps call order. */
static void Note(const char* call) {
  const char* path = getenv("GAUGE_STUB_LOG");
  if (!path) return;
  FILE* f = fopen(path, "a");
  if (!f) return;
  fprintf(f, "%s\n", call);
  fclose(f);
}

typedef struct {
  unsigned int gpu, memory;
} Utilization;
/* The caller passes its own struct, so field order and widths must match the real library's. */
typedef struct {
  unsigned long long total, free, used;
} Memory;

/* Only the addresses matter: a handle points at an element, and its offset gives the index back. */
static int devices[64];

int nvmlInit_v2(void) {
  Note("nvmlInit_v2");
  if (STUB_INIT_DELAY_MS > 0) {
    /* Nanoseconds must stay below one second: 1500 ms becomes 1 s and 500000000 ns. */
    struct timespec pause = {STUB_INIT_DELAY_MS / 1000, (STUB_INIT_DELAY_MS % 1000) * 1000000L};
    nanosleep(&pause, NULL);
  }
  return 0;
}

#ifndef STUB_NO_SHUTDOWN
int nvmlShutdown(void) {
  Note("nvmlShutdown");
  return 0;
}
#endif

int nvmlDeviceGetCount_v2(unsigned int* count) {
  Note("nvmlDeviceGetCount_v2");
  *count = STUB_COUNT;
  return 0;
}

int nvmlDeviceGetHandleByIndex_v2(unsigned int index, void** device) {
  if ((int)index == STUB_FAIL_HANDLE || index >= 64) return 999;
  *device = &devices[index];
  return 0;
}

#ifndef STUB_NO_NAME
int nvmlDeviceGetName(void* device, char* name, unsigned int length) {
  const int index = (int)((int*)device - devices);
#if defined(STUB_EMPTY_NAME)
  (void)index;
  (void)length;
  name[0] = 0;
#elif defined(STUB_BAD_NAME)
  (void)index;
  /* The bytes ff and fe never occur in valid UTF-8. */
  snprintf(name, length, "GPU\xff\xfe" "x");
#else
  snprintf(name, length, "Stub GPU %d", index);
#endif
  return 0;
}
#endif

int nvmlDeviceGetUtilizationRates(void* device, Utilization* rates) {
  (void)device;
  rates->gpu = STUB_UTIL;
  /* Differs from the gpu figure, so a mix-up of the two would show. */
  rates->memory = 7;
  return 0;
}

int nvmlDeviceGetMemoryInfo(void* device, Memory* memory) {
  (void)device;
  memory->total = 8000;
#ifdef STUB_USED_ABOVE_TOTAL
  memory->used = 9000;
#else
  memory->used = 3000;
#endif
  /* Unsigned 8000 - 9000 would wrap to a huge number, hence the zero. */
  memory->free = memory->total > memory->used ? memory->total - memory->used : 0;
  return 0;
}
