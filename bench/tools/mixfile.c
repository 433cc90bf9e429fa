/* Writes a reproducible file of MIB mebibytes that compresses about as an application's data
 * does: each mebibyte alternates runs of noise (which no compressor shrinks) and runs of text
 * drawn from a small vocabulary (which compresses well), in proportions that vary along the file.
 *
 *   mixfile OUT MIB
 */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

static uint64_t state = 0x9E3779B97F4A7C15ull;

static uint64_t next(void) {
  state ^= state << 13;
  state ^= state >> 7;
  state ^= state << 17;
  return state;
}

int main(int argc, char **argv) {
  if (argc != 3) {
    fprintf(stderr, "usage: mixfile OUT MIB\n");
    return 2;
  }
  static const char *words[] = {"launcher ", "frame ", "window ", "decoder ", "stream ", "record ",
                                "cache ", "folder ", "thread ", "buffer ", "CRC-32 ", "table "};
  FILE *out = fopen(argv[1], "wb");
  if (out == NULL) {
    perror("mixfile");
    return 1;
  }
  static unsigned char chunk[1 << 20];
  const long mebibytes = atol(argv[2]);
  for (long m = 0; m < mebibytes; ++m) {
    size_t at = 0;
    const unsigned noisePercent = 20 + (unsigned)(m * 7 % 60);
    while (at < sizeof chunk) {
      size_t run = 4096 + next() % 16384;
      if (run > sizeof chunk - at) run = sizeof chunk - at;
      if (next() % 100 < noisePercent) {
        for (size_t i = 0; i < run; ++i) chunk[at + i] = (unsigned char)next();
      } else {
        for (size_t i = 0; i < run;) {
          const char *word = words[next() % 12];
          while (*word != 0 && i < run) chunk[at + i++] = (unsigned char)*word++;
        }
      }
      at += run;
    }
    if (fwrite(chunk, 1, sizeof chunk, out) != sizeof chunk) {
      perror("mixfile");
      return 1;
    }
  }
  return fclose(out) == 0 ? 0 : 1;
}
