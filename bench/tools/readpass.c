/* The floor of a warm start's check: every regular file below each DIR is read with pread into a
 * reused 128 KiB buffer per thread and its CRC-32 computed with libdeflate, the files shared out
 * over THREADS threads (the calling thread among them) that each take the next file in turn, as
 * the launcher measures files in place. Prints the number of files and the XOR of their CRCs.
 *
 *   readpass THREADS DIR...
 */
#define _GNU_SOURCE
#include <fcntl.h>
#include <ftw.h>
#include <libdeflate.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#define BUFFER_SIZE (128 * 1024)
#define MAX_FILES 65536
#define MAX_THREADS 64

static char *paths[MAX_FILES];
static unsigned fileCount;
static unsigned nextFile;
static unsigned crcs[MAX_FILES];
static unsigned char buffers[MAX_THREADS][BUFFER_SIZE];

static int collect(const char *path, const struct stat *info, int type, struct FTW *where) {
  (void)info;
  (void)where;
  if (type == FTW_F && fileCount < MAX_FILES) paths[fileCount++] = strdup(path);
  return 0;
}

static void *measure(void *slot) {
  unsigned char *buffer = buffers[(size_t)slot];
  for (;;) {
    const unsigned index = __atomic_fetch_add(&nextFile, 1, __ATOMIC_RELAXED);
    if (index >= fileCount) return NULL;
    const int descriptor = open(paths[index], O_RDONLY | O_CLOEXEC);
    if (descriptor < 0) continue;
    struct stat status;
    unsigned crc = 0;
    if (fstat(descriptor, &status) == 0 && S_ISREG(status.st_mode)) {
      off_t done = 0;
      while (done < status.st_size) {
        const size_t step = status.st_size - done < BUFFER_SIZE ? (size_t)(status.st_size - done) : BUFFER_SIZE;
        const ssize_t got = pread(descriptor, buffer, step, done);
        if (got <= 0) break;
        crc = libdeflate_crc32(crc, buffer, (size_t)got);
        done += got;
      }
    }
    crcs[index] = crc;
    close(descriptor);
  }
}

int main(int argc, char **argv) {
  if (argc < 3) {
    fprintf(stderr, "usage: readpass THREADS DIR...\n");
    return 2;
  }
  unsigned threads = (unsigned)atoi(argv[1]);
  if (threads < 1) threads = 1;
  if (threads > MAX_THREADS) threads = MAX_THREADS;
  for (int i = 2; i < argc; ++i) {
    if (nftw(argv[i], collect, 16, FTW_PHYS) != 0) {
      perror(argv[i]);
      return 1;
    }
  }
  if (threads > fileCount && fileCount > 0) threads = fileCount;
  pthread_t helpers[MAX_THREADS];
  for (unsigned i = 1; i < threads; ++i) pthread_create(&helpers[i], NULL, measure, (void *)(size_t)i);
  measure((void *)0);
  for (unsigned i = 1; i < threads; ++i) pthread_join(helpers[i], NULL);
  unsigned combined = 0;
  for (unsigned i = 0; i < fileCount; ++i) combined ^= crcs[i];
  printf("%u files, crc xor %08x\n", fileCount, combined);
  return 0;
}
