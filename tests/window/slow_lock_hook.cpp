// Linked only into a test launcher, with -Wl,--wrap=_Z13lockDirectoryPK12FolderAnchor (lockDirectory) and
// -Wl,--wrap=_Z19closeProgressWindowv (closeProgressWindow): taking the folder's lock lasts 150 ms
// more, so a first start with nothing else to wait for ends a little after that, well within the
// progress window's delay. The file LAUNCHER_TEST_LOCK_TICKS names gets the moments the lock was
// asked for (the start began just before) and the unpacking ended, as "asked=T" and "ended=T"
// lines in the system's milliseconds since boot, so the test can tell how long the start lasted.
#include <windows.h>

#include <cstdio>
#include <cstdlib>

struct FolderAnchor;
extern "C" void *__real__Z13lockDirectoryPK12FolderAnchor(const FolderAnchor *folder);
extern "C" void __real__Z19closeProgressWindowv();

static void logTick(const char *what) {
  const ULONGLONG now = GetTickCount64();
  const char *log = getenv("LAUNCHER_TEST_LOCK_TICKS");
  if (log == nullptr || *log == 0) return;
  FILE *file = fopen(log, "ab");
  if (file == nullptr) return;
  fprintf(file, "%s=%llu\n", what, now);
  fclose(file);
}

// A first start asks once before its folder exists (no lock then) and again once it made it: the
// first request marks the start, and only a lock taken costs the 150 ms.
extern "C" void *__wrap__Z13lockDirectoryPK12FolderAnchor(const FolderAnchor *folder) {
  static bool asked = false;
  if (!asked) logTick("asked");
  asked = true;
  void *lock = __real__Z13lockDirectoryPK12FolderAnchor(folder);
  if (lock != nullptr) Sleep(150);
  return lock;
}

// The unpacking ends as the window is asked to close; closing a shown window takes time of its own.
extern "C" void __wrap__Z19closeProgressWindowv() {
  logTick("ended");
  __real__Z19closeProgressWindowv();
}
