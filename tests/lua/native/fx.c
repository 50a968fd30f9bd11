/* The bridge's fixture library: exports to look up, and the C compiler's own layout of the
   structures the declaration tests lay out. */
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
