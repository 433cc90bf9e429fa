// POSIX: why a program in the target folder may not start although it is there and intact.
#include <cerrno>
#include <string>
#include <sys/statvfs.h>

#include "platform/platform.h"
#include "platform/posix_text.h"

bool isStartRefusedByMount(const char16_t *program, uint32_t error) {
  // A noexec mount refuses exec with EACCES, as a missing execute permission does; only the
  // mount's own flags tell the two apart.
  if (error != EACCES) return false;
  std::string path;
  if (!textToSystemBytes(program, &path)) return false;
  const size_t cut = path.rfind('/');
  const std::string folder = cut == std::string::npos ? "." : cut == 0 ? "/" : path.substr(0, cut);
  struct statvfs mount;
  return statvfs(folder.c_str(), &mount) == 0 && (mount.f_flag & ST_NOEXEC) != 0;
}
