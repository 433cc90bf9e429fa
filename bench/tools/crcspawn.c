/* The one-process floor of a Windows launcher's warm start: reads every file below FOLDER and
 * computes its CRC-32 (libdeflate's, as the launcher's check does), the files shared out over
 * THREADS threads (the calling thread among them) that each take the next file in turn, then
 * starts PROGRAM with CreateProcessW (inherited standard handles, as the launcher starts its
 * child), waits for it and exits with its exit code. No C runtime: the image imports kernel32
 * alone, or kernel32 and shell32 when built with -DCALL_SHELL_FOLDER, which also asks
 * SHGetFolderPathW for the local application data folder once, as a launcher whose target is
 * below {CACHE_DIR} must.
 *
 *   crcspawn THREADS FOLDER PROGRAM
 *
 * Built with x86_64-w64-mingw32-gcc -O2 -nostdlib -e start, linked with libdeflate and kernel32
 * (bench/windows-small.sh). Exit status 120 when an argument is missing or a file cannot be read.
 */
#include <windows.h>
#ifdef CALL_SHELL_FOLDER
#include <shlobj.h>
#endif

#include <libdeflate.h>

#define BUFFER_SIZE (128 * 1024)
#define MAX_FILES 16384
#define MAX_THREADS 8
#define PATH_UNITS 1024

static wchar_t paths[MAX_FILES][PATH_UNITS];
static LONG fileCount;
static volatile LONG nextFile;
static volatile LONG failures;
static unsigned crcs[MAX_FILES];
static unsigned char buffers[MAX_THREADS][BUFFER_SIZE];

/* The compiler may call these for structure copies and zeroing; there is no runtime to give them. */
void *memset(void *to, int value, size_t length) {
  unsigned char *out = to;
  while (length-- > 0) *out++ = (unsigned char)value;
  return to;
}
void *memcpy(void *to, const void *from, size_t length) {
  unsigned char *out = to;
  const unsigned char *in = from;
  while (length-- > 0) *out++ = *in++;
  return to;
}

static size_t unitsOf(const wchar_t *text) {
  size_t length = 0;
  while (text[length] != 0) ++length;
  return length;
}

/* Appends every regular file below folder (length units, no trailing separator) to paths. */
static void collect(wchar_t *folder, size_t length) {
  if (length + 3 >= PATH_UNITS) return;
  folder[length] = L'\\';
  folder[length + 1] = L'*';
  folder[length + 2] = 0;
  WIN32_FIND_DATAW found;
  HANDLE search = FindFirstFileW(folder, &found);
  if (search == INVALID_HANDLE_VALUE) return;
  do {
    const wchar_t *name = found.cFileName;
    if (name[0] == L'.' && (name[1] == 0 || (name[1] == L'.' && name[2] == 0))) continue;
    const size_t nameUnits = unitsOf(name);
    if (length + 1 + nameUnits + 1 >= PATH_UNITS) continue;
    for (size_t i = 0; i <= nameUnits; ++i) folder[length + 1 + i] = name[i];
    if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
      collect(folder, length + 1 + nameUnits);
    } else if (fileCount < MAX_FILES) {
      for (size_t i = 0; i <= length + 1 + nameUnits; ++i) paths[fileCount][i] = folder[i];
      ++fileCount;
    }
  } while (FindNextFileW(search, &found));
  FindClose(search);
  folder[length] = 0;
}

static DWORD WINAPI measure(void *slot) {
  unsigned char *buffer = buffers[(size_t)slot];
  for (;;) {
    const LONG index = InterlockedIncrement(&nextFile) - 1;
    if (index >= fileCount) return 0;
    HANDLE file = CreateFileW(paths[index], GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, NULL, OPEN_EXISTING,
                              FILE_FLAG_SEQUENTIAL_SCAN, NULL);
    if (file == INVALID_HANDLE_VALUE) {
      InterlockedIncrement(&failures);
      continue;
    }
    unsigned crc = 0;
    DWORD got = 0;
    while (ReadFile(file, buffer, BUFFER_SIZE, &got, NULL) && got > 0) crc = libdeflate_crc32(crc, buffer, got);
    crcs[index] = crc;
    CloseHandle(file);
  }
}

/* Skips one argument of a command line as the system splits it (quotes only; enough for the
 * script's paths) and the blanks after it. */
static wchar_t *skipArgument(wchar_t *line) {
  int quoted = 0;
  while (*line != 0 && (quoted || (*line != L' ' && *line != L'\t'))) {
    if (*line == L'"') quoted = !quoted;
    ++line;
  }
  while (*line == L' ' || *line == L'\t') ++line;
  return line;
}

/* Copies one argument (its quotes removed) into out, of capacity units. */
static void copyArgument(const wchar_t *line, wchar_t *out, size_t capacity) {
  size_t at = 0;
  int quoted = 0;
  while (*line != 0 && (quoted || (*line != L' ' && *line != L'\t')) && at + 1 < capacity) {
    if (*line == L'"') {
      quoted = !quoted;
    } else {
      out[at++] = *line;
    }
    ++line;
  }
  out[at] = 0;
}

void start(void) {
  wchar_t *line = skipArgument(GetCommandLineW());
  wchar_t *folderArgument = skipArgument(line);
  wchar_t *programArgument = skipArgument(folderArgument);
  if (*programArgument == 0) ExitProcess(120);
  unsigned threads = 0;
  while (*line >= L'0' && *line <= L'9') threads = threads * 10 + (unsigned)(*line++ - L'0');
  if (threads < 1) threads = 1;
  if (threads > MAX_THREADS) threads = MAX_THREADS;

#ifdef CALL_SHELL_FOLDER
  wchar_t shellFolder[MAX_PATH];
  if (SHGetFolderPathW(NULL, CSIDL_LOCAL_APPDATA, NULL, SHGFP_TYPE_CURRENT, shellFolder) != S_OK) ExitProcess(120);
#endif

  static wchar_t folder[PATH_UNITS];
  copyArgument(folderArgument, folder, PATH_UNITS);
  size_t length = unitsOf(folder);
  while (length > 0 && folder[length - 1] == L'\\') folder[--length] = 0;
  collect(folder, length);

  HANDLE helpers[MAX_THREADS];
  unsigned started = 0;
  for (unsigned i = 1; i < threads && i < (unsigned)fileCount; ++i) {
    helpers[started] = CreateThread(NULL, 0, measure, (void *)(size_t)i, 0, NULL);
    if (helpers[started] != NULL) ++started;
  }
  measure((void *)0);
  if (started > 0) WaitForMultipleObjects(started, helpers, TRUE, INFINITE);
  if (failures != 0) ExitProcess(120);

  static wchar_t program[PATH_UNITS];
  copyArgument(programArgument, program, PATH_UNITS);
  STARTUPINFOW startup;
  memset(&startup, 0, sizeof startup);
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  startup.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
  startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
  PROCESS_INFORMATION process;
  if (!CreateProcessW(program, programArgument, NULL, NULL, TRUE, NORMAL_PRIORITY_CLASS, NULL, NULL, &startup,
                      &process)) {
    ExitProcess(120);
  }
  CloseHandle(process.hThread);
  WaitForSingleObject(process.hProcess, INFINITE);
  DWORD code = 120;
  GetExitCodeProcess(process.hProcess, &code);
  ExitProcess(code);
}
