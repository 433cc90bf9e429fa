// Windows: process, errors, text, environment, paths and time.
#include <windows.h>

#include <cstdlib>
#include <cwchar>

#include "platform/platform.h"
#include "platform/win32_shell.h"
#include "platform/win32_text.h"

void removeCurrentDirectoryFromDllSearch() { SetDllDirectoryW(L""); }

uint32_t currentProcessId() { return GetCurrentProcessId(); }

void reachTestPoint(TestPoint) {}

void exitNormally(uint32_t status) { exit(static_cast<int>(status)); }

// TerminateProcess rather than abort(): the runtime's abort prints a message and runs handlers.
void exitImmediately() {
  TerminateProcess(GetCurrentProcess(), 3);
  ExitProcess(3);
}

void blockForever() {
  for (;;) Sleep(INFINITE);
}

uint32_t lastSystemError() { return GetLastError(); }

char *systemErrorText(uint32_t code, uint32_t *length) {
  char *text = nullptr;
  *length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS |
                               FORMAT_MESSAGE_ALLOCATE_BUFFER,
                           nullptr, code, 1033, reinterpret_cast<char *>(&text), 0, nullptr);
  if (*length == 0) return nullptr;
  return text;
}

// Through the ANSI code page with a stand-in for what it cannot show: the runtime's own "%ls"
// stops at the first such character, and the rest of a path would be lost from its message.
void writeWideText(FILE *stream, const char16_t *text) {
  const int size = WideCharToMultiByte(CP_ACP, 0, asWide(text), -1, nullptr, 0, nullptr, nullptr);
  if (size <= 0) return;
  char *narrow = static_cast<char *>(malloc(static_cast<size_t>(size)));
  if (narrow == nullptr) return;
  if (WideCharToMultiByte(CP_ACP, 0, asWide(text), -1, narrow, size, nullptr, nullptr) > 0) fputs(narrow, stream);
  free(narrow);
}

bool widenByte(char byte, char16_t *unit) {
  const char pair[2] = {byte, 0};
  wchar_t converted[2] = {0, 0};
  if (mbstowcs(converted, pair, 2) != 1) return false;
  *unit = static_cast<char16_t>(converted[0]);
  return true;
}

bool isWideDigit(char16_t unit) { return iswdigit(static_cast<wint_t>(unit)) != 0; }

uint32_t readEnvironmentVariable(const char16_t *name, char16_t *buffer, uint32_t capacity) {
  return GetEnvironmentVariableW(asWide(name), asWide(buffer), capacity);
}

bool writeEnvironmentVariable(const char16_t *name, const char16_t *value) {
  return SetEnvironmentVariableW(asWide(name), value == nullptr ? nullptr : asWide(value)) != 0;
}

uint32_t fullPathOf(const char16_t *path, char16_t *out, uint32_t capacity) {
  return GetFullPathNameW(asWide(path), capacity, asWide(out), nullptr);
}

uint32_t tempFolderPath(char16_t *buffer, uint32_t capacity) {
  // Where the system has it, the newer call gives a process running as SYSTEM a folder that only
  // SYSTEM and the Administrators may enter, instead of the Windows folder's Temp, where every
  // user may create folders; for everyone else both give the same folder.
  using TempPathCall = DWORD(WINAPI *)(DWORD, LPWSTR);
  // Looked up at each call (a run asks once or twice): a function-local static would bring the
  // runtime's guarded initialisation, and with it its exception support, into the image.
  const TempPathCall tempPath2 = reinterpret_cast<TempPathCall>(
      reinterpret_cast<void (*)()>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "GetTempPath2W")));
  if (tempPath2 != nullptr) return tempPath2(capacity, asWide(buffer));
  return GetTempPathW(capacity, asWide(buffer));
}

uint32_t moduleFilePath(char16_t *buffer, uint32_t capacity) {
  const DWORD length = GetModuleFileNameW(nullptr, asWide(buffer), capacity);
  if (length == 0 || length < capacity) return length;
  // Cut short: older systems, and Wine, leave the buffer full without a terminator.
  buffer[capacity - 1] = 0;
  return capacity - 1;
}

bool shellFolderPath(int folderId, char16_t *buffer) {
  wchar_t path[MAX_PATH];
  if (callShellFolderPath(folderId, path) != S_OK) return false;
  for (uint32_t i = 0; i < shellFolderCapacity; ++i) {
    buffer[i] = static_cast<char16_t>(path[i]);
    if (path[i] == 0) break;
  }
  return true;
}

bool isDriveDesignator(const char16_t *path) { return path[0] != 0 && path[1] == u':' && path[2] == 0; }

void releaseImagePages(const void *start, uint64_t length) {
  // Unlocking pages that are not locked takes them out of the working set; the call reports
  // ERROR_NOT_LOCKED, which is the expected outcome here.
  VirtualUnlock(const_cast<void *>(start), static_cast<SIZE_T>(length));
}

int64_t systemTimeAsFileTime() {
  FILETIME time;
  GetSystemTimeAsFileTime(&time);
  return static_cast<int64_t>((static_cast<uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime);
}

int64_t performanceCounter() {
  LARGE_INTEGER counter;
  counter.QuadPart = 0;
  QueryPerformanceCounter(&counter);
  return counter.QuadPart;
}
