/* The measuring half of the warm-start limit: for every regular file below each DIR, open it, map
 * it read-only, compute zlib's crc32 over it, unmap and close, as the launcher measures a file
 * already in place. Prints the number of files and the XOR of their CRCs.
 *
 *   crc32pass DIR...
 */
#define _GNU_SOURCE
#include <fcntl.h>
#include <ftw.h>
#include <stdio.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

static unsigned long files;
static unsigned long combined;

static int measure(const char *path, const struct stat *info, int type, struct FTW *where) {
  (void)info;
  (void)where;
  if (type != FTW_F) return 0;
  int descriptor = open(path, O_RDONLY | O_CLOEXEC);
  if (descriptor < 0) return 0;
  struct stat status;
  if (fstat(descriptor, &status) == 0 && S_ISREG(status.st_mode) && status.st_size > 0) {
    void *view = mmap(NULL, (size_t)status.st_size, PROT_READ, MAP_SHARED, descriptor, 0);
    if (view != MAP_FAILED) {
      combined ^= crc32_z(0, view, (size_t)status.st_size);
      munmap(view, (size_t)status.st_size);
      ++files;
    }
  }
  close(descriptor);
  return 0;
}

int main(int argc, char **argv) {
  for (int i = 1; i < argc; ++i) {
    if (nftw(argv[i], measure, 16, FTW_PHYS) != 0) {
      perror(argv[i]);
      return 1;
    }
  }
  printf("%lu files, crc xor %08lx\n", files, combined);
  return 0;
}
