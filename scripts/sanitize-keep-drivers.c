/* Preloaded into the sanitized test run: Mesa's DRI drivers stay loaded
 * until the process ends. Qt's xcb plug-in probes GLX, which loads a
 * driver; the driver keeps a block in its own data and is unloaded when
 * the display closes. LeakSanitizer, which scans only what is still
 * mapped, then reports the block with no frame or module a suppression
 * could name. Every other library is closed as usual. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <link.h>
#include <string.h>

int dlclose(void* handle) {
  static int (*next)(void*);
  if (!next) next = (int (*)(void*))dlsym(RTLD_NEXT, "dlclose");
  struct link_map* map = NULL;
  if (dlinfo(handle, RTLD_DI_LINKMAP, &map) == 0 && map && map->l_name &&
      strstr(map->l_name, "/dri/") && strstr(map->l_name, "_dri.so"))
    return 0;
  return next(handle);
}
