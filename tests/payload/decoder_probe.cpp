// Linked only into test launchers, with -Wl,--wrap=ZSTD_createDCtx: every decoder the launcher
// creates adds one line to the file that LAUNCHER_TEST_DECODER_LOG names, so a test can count
// the starts that read the block.
#include <cstdio>
#include <cstdlib>
#include <zstd.h>

extern "C" ZSTD_DCtx *__real_ZSTD_createDCtx(void);

extern "C" ZSTD_DCtx *__wrap_ZSTD_createDCtx(void) {
  const char *log = getenv("LAUNCHER_TEST_DECODER_LOG");
  if (log != nullptr && *log != 0) {
    FILE *file = fopen(log, "a");
    if (file != nullptr) {
      fputs("decoder created\n", file);
      fclose(file);
    }
  }
  return __real_ZSTD_createDCtx();
}
