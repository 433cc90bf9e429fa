// Calls one of the launcher's failure reporters, chosen by the first argument, so a test can see
// exactly what reaches the streams and the exit status. Prints "returned" if the call comes back.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#ifdef _WIN32
#include <windows.h>
#endif

#include "common/environment.h"
#include "common/fatal.h"
#include "launcher/main_sequence.h"
#include "common/text.h"

static void setLastError(uint32_t code) {
#ifdef _WIN32
  SetLastError(code);
#else
  errno = static_cast<int>(code);
#endif
}

int main(int argc, char **argv) {
  if (argc < 2) return 64;
  const char *what = argv[1];
  const uint32_t code = argc > 2 ? static_cast<uint32_t>(strtoul(argv[2], nullptr, 0)) : 0;
  if (strcmp(what, "message") == 0) fatalMessage("Error, failed to register signal handler.");
  if (strcmp(what, "header") == 0) fatalHeaderError();
  if (strcmp(what, "memory") == 0) fatalMemoryError();
  if (strcmp(what, "decode") == 0) fatalDecodeError();
  if (strcmp(what, "unpack") == 0) {
    setLastError(code);
    fatalUnpackError();
  }
  if (strcmp(what, "launch") == 0) fatalLaunchError(code);
  if (strcmp(what, "print") == 0) printSystemError("Some text.", code);
  if (strcmp(what, "writeopen") == 0) fatalWriteOpenError(u"C:\\Data\\sub dir\\file.dll");
  if (strcmp(what, "writeopen-unicode") == 0) fatalWriteOpenError(u"C:\\Caf\u00e9\\\u65e5\u672c\\file.dll");
  if (strcmp(what, "unsafe") == 0) fatalUnsafeTargetError(u"/tmp/shared cache/app", u"/tmp/shared cache", "writable by others");
  if (strcmp(what, "noexec") == 0) fatalNoExecLaunchError(u"/mnt/cache/app");
  if (strcmp(what, "expand") == 0) fatalExpandError(u"{HOME}");
  if (strcmp(what, "abnormal") == 0) abnormalEnd();
  if (strcmp(what, "stdout-then-abnormal") == 0) {
    fputs("buffered", stdout);
    abnormalEnd();
  }
  if (strcmp(what, "resolve") == 0) {
    // A relative target of the given length, resolved against the current directory.
    for (uint32_t i = 0; i < code; ++i) targetDirectory[i] = u'a';
    targetDirectory[code] = 0;
    resolveTargetDirectory();
    char narrow[pathCapacity];
    for (uint32_t i = 0; i < pathCapacity; ++i) narrow[i] = static_cast<char>(targetDirectory[i]);
    printf("resolved=%s\n", narrow);
  }
  if (strcmp(what, "envname") == 0) {
    // A variable name of the given length, which the 40-unit name buffer may or may not hold.
    char name[64];
    memset(name, 'N', code);
    name[code] = 0;
    setEnvValue(name, u"value");
    char16_t *value = getEnvValue(name);
    printf("read=%s\n", value != nullptr && textsEqual(value, u"value") ? "value" : "null");
    free(value);
  }
  fputs("returned\n", stdout);
  return 0;
}
