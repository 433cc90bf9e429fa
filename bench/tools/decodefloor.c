/* The decode floor of a first start: every frame of a block decoded on all threads into memory,
 * nothing written. Each thread takes the next frame and decodes it with one call into a buffer of
 * its own, mapped fresh and advised onto huge pages (the pages' zeroing is part of the floor, as
 * it is of any start that decodes into new memory), reused for its later frames.
 *
 *   decodefloor BLOCK FRAME_LIST [THREADS]
 *
 * FRAME_LIST is `launcher-pack --list-toc` output below its blank line: a header, then per frame
 * "index block-offset block-length stream-offset content-size", tab-separated. THREADS defaults to
 * the processors this process may use. A list without frames (a block of one frame, which has no
 * frame list) stands for the one frame between the magic and the trailer.
 */
#define _GNU_SOURCE
#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zstd.h>

struct Frame {
  uint64_t blockOffset, blockLength, contentSize;
};

static struct Frame *frames;
static unsigned frameCount;
static const unsigned char *block;
static uint64_t capacity;
static unsigned next;
static pthread_mutex_t nextLock = PTHREAD_MUTEX_INITIALIZER;
static int failed;
static int sizeStated = 1; /* every frame's content size is known, and checked */

static void *decodeFrames(void *unused) {
  (void)unused;
  ZSTD_DCtx *context = ZSTD_createDCtx();
  unsigned char *buffer = mmap(NULL, capacity, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (context == NULL || buffer == MAP_FAILED) {
    failed = 1;
    return NULL;
  }
  madvise(buffer, capacity, MADV_HUGEPAGE);
  for (;;) {
    pthread_mutex_lock(&nextLock);
    const unsigned f = next++;
    pthread_mutex_unlock(&nextLock);
    if (f >= frameCount) break;
    const size_t result = ZSTD_decompressDCtx(context, buffer, frames[f].contentSize, block + frames[f].blockOffset,
                                              frames[f].blockLength);
    if (ZSTD_isError(result) || (sizeStated && result != frames[f].contentSize)) failed = 1;
  }
  munmap(buffer, capacity);
  ZSTD_freeDCtx(context);
  return NULL;
}

int main(int argc, char **argv) {
  if (argc < 3 || argc > 4) {
    fprintf(stderr, "usage: decodefloor BLOCK FRAME_LIST [THREADS]\n");
    return 2;
  }
  FILE *list = fopen(argv[2], "r");
  if (list == NULL) {
    perror(argv[2]);
    return 2;
  }
  char line[512];
  unsigned long long index, blockOffset, blockLength, streamOffset, contentSize;
  while (fgets(line, sizeof line, list) != NULL) {
    if (sscanf(line, "%llu %llu %llu %llu %llu", &index, &blockOffset, &blockLength, &streamOffset, &contentSize) != 5) {
      continue;
    }
    frames = realloc(frames, (frameCount + 1) * sizeof *frames);
    frames[frameCount].blockOffset = blockOffset;
    frames[frameCount].blockLength = blockLength;
    frames[frameCount].contentSize = contentSize;
    if (contentSize > capacity) capacity = contentSize;
    ++frameCount;
  }
  fclose(list);
  const int fd = open(argv[1], O_RDONLY);
  struct stat status;
  /* The magic "ZQV" before the frames, the 11-byte trailer after them. */
  const uint64_t magic = 3, trailer = 11;
  if (fd < 0 || fstat(fd, &status) != 0 || (uint64_t)status.st_size < magic + trailer) {
    fprintf(stderr, "decodefloor: no block\n");
    return 2;
  }
  block = mmap(NULL, (size_t)status.st_size, PROT_READ, MAP_PRIVATE, fd, 0);
  if (block == MAP_FAILED) return 2;
  if (frameCount == 0) {
    const uint64_t length = (uint64_t)status.st_size - magic - trailer;
    /* A frame written by Zstandard's own workers may not state its size: its bound is room enough. */
    unsigned long long size = ZSTD_getFrameContentSize(block + magic, length);
    if (size == ZSTD_CONTENTSIZE_UNKNOWN) {
      size = ZSTD_decompressBound(block + magic, length);
      sizeStated = 0;
    }
    if (size == ZSTD_CONTENTSIZE_ERROR) {
      fprintf(stderr, "decodefloor: the one frame is not a frame\n");
      return 2;
    }
    frames = malloc(sizeof *frames);
    frames[0] = (struct Frame){magic, length, size};
    capacity = size;
    frameCount = 1;
  }
  unsigned threads = 0;
  if (argc == 4) {
    threads = (unsigned)atoi(argv[3]);
  } else {
    cpu_set_t allowed;
    threads = sched_getaffinity(0, sizeof allowed, &allowed) == 0 ? (unsigned)CPU_COUNT(&allowed) : 1;
  }
  if (threads > frameCount) threads = frameCount;
  if (threads == 0) threads = 1;
  pthread_t helpers[256];
  if (threads > 256) threads = 256;
  for (unsigned i = 1; i < threads; ++i) pthread_create(&helpers[i], NULL, decodeFrames, NULL);
  decodeFrames(NULL);
  for (unsigned i = 1; i < threads; ++i) pthread_join(helpers[i], NULL);
  if (failed) fprintf(stderr, "decodefloor: a frame did not decode\n");
  return failed ? 1 : 0;
}
