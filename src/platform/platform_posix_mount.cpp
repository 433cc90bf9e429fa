// POSIX: why a program in the target folder may not start although it is there and intact.
#include <cerrno>
#include <sys/statvfs.h>

#include "platform/platform.h"
#include "platform/posix_anchor.h"
#include "platform/posix_text.h"

bool isStartRefusedByMount(AnchoredFolder folder, const char16_t *program, uint32_t error) {
  // A noexec mount refuses exec with EACCES, as a missing execute permission does; only the
  // mount's own flags tell the two apart.
  if (error != EACCES) return false;
  char path[systemPathBytes];
  if (!pathToSystemBytes(program, path)) return false;
  AnchoredPath anchored;
  if (!resolveBelowAnchor(folder, path, &anchored)) return false;
  struct statvfs mount;
  const bool refused = fstatvfs(anchored.parent, &mount) == 0 && (mount.f_flag & ST_NOEXEC) != 0;
  releaseAnchoredPath(anchored);
  return refused;
}
