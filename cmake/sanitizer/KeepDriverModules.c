/* Linked into the executables of sanitizer builds only. Mesa unloads its GL driver at exit; allocations
 * the driver still holds then look like leaks from an unknown module, which no suppression
 * can name. Keeping the driver modules mapped lets LeakSanitizer see them as reachable. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <link.h>
#include <string.h>

int dlclose(void* handle) {
  static int (*real_dlclose)(void*);
  if (!real_dlclose) real_dlclose = (int (*)(void*))dlsym(RTLD_NEXT, "dlclose");
  struct link_map* map = NULL;
  if (dlinfo(handle, RTLD_DI_LINKMAP, &map) == 0 && map && map->l_name) {
    const char* name = map->l_name;
    if (strstr(name, "/dri/") || strstr(name, "libGLX_mesa") || strstr(name, "libEGL_mesa") ||
        strstr(name, "libgallium") || strstr(name, "libLLVM"))
      return 0;
  }
  return real_dlclose(handle);
}
