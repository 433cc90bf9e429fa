// Linked only into test launchers, with -Wl,--wrap=ZSTD_createDCtx and
// -Wl,--wrap=ZSTD_createDCtx_advanced: every decoder the launcher creates, by either call, adds
// one line to the file that LAUNCHER_TEST_DECODER_LOG names, so a test can count the starts that
// read the block.
#define ZSTD_STATIC_LINKING_ONLY
#include <cstdio>
#include <cstdlib>
#include <zstd.h>

extern "C" ZSTD_DCtx *__real_ZSTD_createDCtx(void);
extern "C" ZSTD_DCtx *__real_ZSTD_createDCtx_advanced(ZSTD_customMem memory);

static void logDecoder() {
  const char *log = getenv("LAUNCHER_TEST_DECODER_LOG");
  if (log != nullptr && *log != 0) {
    FILE *file = fopen(log, "a");
    if (file != nullptr) {
      fputs("decoder created\n", file);
      fclose(file);
    }
  }
}

extern "C" ZSTD_DCtx *__wrap_ZSTD_createDCtx(void) {
  logDecoder();
  return __real_ZSTD_createDCtx();
}

extern "C" ZSTD_DCtx *__wrap_ZSTD_createDCtx_advanced(ZSTD_customMem memory) {
  logDecoder();
  return __real_ZSTD_createDCtx_advanced(memory);
}
