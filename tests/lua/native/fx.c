/* The bridge's fixture library: exports to look up, and the C compiler's own layout of the
   structures the declaration tests lay out. */
#include <pthread.h>
#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

int fx_loads = 0;
__attribute__((constructor)) static void fx_loaded(void) { ++fx_loads; }

int32_t fx_echo_int32(int32_t value) { return value; }
double fx_add(double a, double b) { return a + b; }
int8_t fx_echo_int8(int8_t value) { return value; }
uint8_t fx_echo_uint8(uint8_t value) { return value; }
int64_t fx_echo_int64(int64_t value) { return value; }
uint64_t fx_echo_uint64(uint64_t value) { return value; }
float fx_echo_float(float value) { return value; }
/* An int declared "bool" by the tests: a bool result is its low byte. */
int fx_int(int value) { return value; }

/* Addresses: an allocation with its release export and a free counter, a static address. */
int fx_frees = 0;
static int32_t fx_static_value = 42;
void* fx_alloc(void) {
  int32_t* p = malloc(sizeof *p);
  *p = 7;
  return p;
}
void fx_free(void* p) { ++fx_frees; free(p); }
void fx_free_other(void* p) { ++fx_frees; free(p); }
void* fx_static(void) { return &fx_static_value; }
int32_t fx_read_int(const void* p) { return p ? *(const int32_t*)p : -1; }

/* Strings: fixed texts, and copies released through fx_free_counted. */
int fx_string_frees = 0;
const char* fx_text(int which) { return which == 0 ? "abc" : which == 1 ? "abcd" : which == 2 ? "" : NULL; }
char* fx_copy(const char* text) {
  char* copy = malloc(strlen(text) + 1);
  strcpy(copy, text);
  return copy;
}
void fx_free_counted(char* text) { ++fx_string_frees; free(text); }

struct fx_abc { uint8_t a; int32_t b; uint8_t c; };
struct fx_dbl3 { double a; uint8_t b[3]; };
struct fx_i16x3_i64 { int16_t a[3]; int64_t b; };
struct fx_u8x5 { uint8_t a[5]; };
struct fx_mixed1 { _Bool flag; double d; uint16_t s; float f[3]; int8_t last; };
struct fx_mixed2 { uint32_t a; uint64_t b[2]; uint8_t c; size_t n; };
struct fx_mixed3 { int8_t a; int16_t b; int8_t c; int32_t d; int8_t e; int64_t f; };

/* Size, alignment and offsets of structure `which`, written to `out` (at most 8 offsets);
   returns the number of fields. */
int fx_layout(int which, uint64_t* size, uint64_t* align, uint64_t* out) {
#define FX_LAYOUT(T, ...)                                  \
  do {                                                     \
    const uint64_t offsets[] = {__VA_ARGS__};              \
    *size = sizeof(struct T);                              \
    *align = _Alignof(struct T);                           \
    for (size_t i = 0; i < sizeof offsets / sizeof offsets[0]; ++i) out[i] = offsets[i]; \
    return (int)(sizeof offsets / sizeof offsets[0]);      \
  } while (0)
  switch (which) {
    case 0: FX_LAYOUT(fx_abc, offsetof(struct fx_abc, a), offsetof(struct fx_abc, b), offsetof(struct fx_abc, c));
    case 1: FX_LAYOUT(fx_dbl3, offsetof(struct fx_dbl3, a), offsetof(struct fx_dbl3, b));
    case 2: FX_LAYOUT(fx_i16x3_i64, offsetof(struct fx_i16x3_i64, a), offsetof(struct fx_i16x3_i64, b));
    case 3: FX_LAYOUT(fx_u8x5, offsetof(struct fx_u8x5, a));
    case 4: FX_LAYOUT(fx_mixed1, offsetof(struct fx_mixed1, flag), offsetof(struct fx_mixed1, d),
                      offsetof(struct fx_mixed1, s), offsetof(struct fx_mixed1, f), offsetof(struct fx_mixed1, last));
    case 5: FX_LAYOUT(fx_mixed2, offsetof(struct fx_mixed2, a), offsetof(struct fx_mixed2, b),
                      offsetof(struct fx_mixed2, c), offsetof(struct fx_mixed2, n));
    case 6: FX_LAYOUT(fx_mixed3, offsetof(struct fx_mixed3, a), offsetof(struct fx_mixed3, b),
                      offsetof(struct fx_mixed3, c), offsetof(struct fx_mixed3, d), offsetof(struct fx_mixed3, e),
                      offsetof(struct fx_mixed3, f));
  }
#undef FX_LAYOUT
  return -1;
}

/* Buffers: a structure filled and summed on the C side, bytes filled, addresses inside a
   buffer handed back. */
struct fx_point { int32_t x; float v[3]; };
double fx_point_sum(const struct fx_point* p) { return p->x + p->v[0] + p->v[1] + p->v[2]; }
void fx_point_fill(struct fx_point* p) {
  p->x = 5;
  p->v[0] = 1.5f;
  p->v[1] = 2.5f;
  p->v[2] = 3.5f;
}
void fx_fill_u8(uint8_t* p, size_t n, uint8_t value) {
  for (size_t i = 0; i < n; ++i) p[i] = value;
}
void* fx_offset(void* p, int64_t by) { return (char*)p + by; }
const char* fx_as_text(void* p) { return (const char*)p; }

/* 32 arguments of eight types, so that some travel on the stack; each weighted by its
   position so a wrong type or order shows in the checksum. */
#define FX_ARGS4(n) int8_t a##n, uint16_t b##n, int32_t c##n, int64_t d##n, float e##n, double f##n, uint8_t g##n, size_t h##n
double fx_sum32(FX_ARGS4(0), FX_ARGS4(1), FX_ARGS4(2), FX_ARGS4(3)) {
  double sum = 0;
  int k = 0;
#define FX_ADD4(n)                                                                               \
  sum += (k + 1) * (double)a##n + (k + 2) * (double)b##n + (k + 3) * (double)c##n +             \
         (k + 4) * (double)d##n + (k + 5) * (double)e##n + (k + 6) * f##n + (k + 7) * (double)g##n + \
         (k + 8) * (double)h##n;                                                                 \
  k += 8;
  FX_ADD4(0) FX_ADD4(1) FX_ADD4(2) FX_ADD4(3)
  return sum;
}

int fx_load_count(void) { return fx_loads; }
int fx_bump(void) { return ++fx_frees; }

/* For drelk.windows: intptr results at the edge of Lua's exact integers, and an intptr array
   that the callee fills, once with an element beyond that range. */
intptr_t fx_exact_edge(int32_t over) { return over ? (intptr_t)9007199254740992LL : (intptr_t)9007199254740991LL; }
void fx_fill_intptr(intptr_t* p, intptr_t n, int32_t big) {
  for (intptr_t i = 0; i < n; ++i) p[i] = i * 10;
  if (big && n > 1) p[1] = (intptr_t)9007199254740992LL;
}

/* Callbacks: a worker thread calling back, calls on the caller's thread, a kept pointer. */
typedef void (*fx_queued_cb)(int32_t);
typedef int64_t (*fx_i64_cb)(int64_t);
typedef double (*fx_dbl_cb)(double);
typedef int32_t (*fx_mix_cb)(int64_t, bool, double);
typedef void (*fx_void_cb)(void);

struct fx_burst {
  fx_queued_cb queued;
  int32_t count;
  fx_i64_cb wide;
  fx_dbl_cb real;
  int32_t nonzero;
};

static void* fx_burst_run(void* data) {
  struct fx_burst* burst = data;
  for (int32_t i = 1; i <= burst->count; ++i) {
    if (burst->queued) burst->queued(i);
    if (burst->wide && burst->wide(i) != 0) ++burst->nonzero;
    if (burst->real && burst->real(0.5 * i) != 0.0) ++burst->nonzero;
  }
  return NULL;
}

/* Calls `queued(1..count)` from a thread of its own; -1 when no thread could start. */
int32_t fx_burst(fx_queued_cb queued, int32_t count) {
  struct fx_burst burst = {queued, count, NULL, NULL, 0};
  pthread_t thread;
  if (pthread_create(&thread, NULL, fx_burst_run, &burst) != 0) return -1;
  pthread_join(thread, NULL);
  return count;
}

/* Calls both from a worker thread `count` times; how many results were not exactly zero. */
int32_t fx_away(fx_i64_cb wide, fx_dbl_cb real, int32_t count) {
  struct fx_burst burst = {NULL, count, wide, real, 0};
  pthread_t thread;
  if (pthread_create(&thread, NULL, fx_burst_run, &burst) != 0) return -1;
  pthread_join(thread, NULL);
  return burst.nonzero;
}

int64_t fx_call_i64(fx_i64_cb cb, int64_t value) { return cb(value); }
double fx_call_dbl(fx_dbl_cb cb, double value) { return cb(value); }
int32_t fx_call_mix(fx_mix_cb cb, int64_t a, bool b, double c) { return cb(a, b, c); }
int32_t fx_call_void(fx_void_cb cb) {
  if (cb) cb();
  return 7;
}
/* Runs `cb`, then hands out a block to be freed with fx_free. */
void* fx_alloc_after(fx_void_cb cb) {
  cb();
  return fx_alloc();
}

static fx_i64_cb fx_kept;
void fx_keep(fx_i64_cb cb) { fx_kept = cb; }
int64_t fx_call_kept(int64_t value) { return fx_kept(value); }
