// POSIX: why a program in the target folder may not start although it is there and intact.
#include <cerrno>
#include <sys/statvfs.h>

#include "platform/platform.h"
#include "platform/posix_text.h"

bool isStartRefusedByMount(const char16_t *program, uint32_t error) {
  // A noexec mount refuses exec with EACCES, as a missing execute permission does; only the
  // mount's own flags tell the two apart.
  if (error != EACCES) return false;
  char path[systemPathBytes];
  if (!pathToSystemBytes(program, path)) return false;
  // The program's folder: cut at its last separator.
  size_t cut = 0;
  bool hasSeparator = false;
  for (size_t k = 0; path[k] != 0; ++k) {
    if (path[k] == '/') {
      cut = k;
      hasSeparator = true;
    }
  }
  const char *folder = path;
  if (!hasSeparator) {
    folder = ".";
  } else {
    path[cut == 0 ? 1 : cut] = 0;
  }
  struct statvfs mount;
  return statvfs(folder, &mount) == 0 && (mount.f_flag & ST_NOEXEC) != 0;
}
