// Windows: one unpacker per folder (a named mutex) and files replaced whole (MoveFileExW), plus
// the directory listing that finds what a killed unpacker left behind.
#include <windows.h>

#include <cstdint>
#include <cstdlib>

#include "platform/platform.h"
#include "platform/win32_anchor.h"
#include "platform/win32_text.h"

// The mutex is named after the folder: the full path without trailing or doubled separators, in upper case
// (the file system ignores case), hashed because a path may be longer than an object name. Two
// folders that share a hash merely take turns. The session's own namespace: no other user's
// session can take, or squat, the name.
static void composeLockName(const char16_t *directory, wchar_t *name, uint32_t capacity) {
  const int length = static_cast<int>(wcslen(asWide(directory)));
  wchar_t *upper = static_cast<wchar_t *>(malloc((static_cast<size_t>(length) + 1) * sizeof(wchar_t)));
  uint64_t hash = 0xcbf29ce484222325ull;  // FNV-1a, 64 bits
  int mapped = 0;
  if (upper != nullptr && length > 0) {
    mapped = LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_UPPERCASE, asWide(directory), length, upper, length,
                           nullptr, nullptr, 0);
  }
  const wchar_t *text = mapped == length ? upper : asWide(directory);
  int end = length;
  while (end > 3 && (text[end - 1] == L'\\' || text[end - 1] == L'/')) --end;
  for (int i = 0; i < end; ++i) {
    const bool separator = text[i] == L'\\' || text[i] == L'/';
    // "a\\b" names the same folder as "a\b"; the doubled start of a network path stays.
    if (separator && i > 1 && (text[i - 1] == L'\\' || text[i - 1] == L'/')) continue;
    hash ^= static_cast<uint16_t>(separator ? L'\\' : text[i]);
    hash *= 0x100000001b3ull;
  }
  free(upper);
  const wchar_t prefix[] = L"Local\\AppLauncher-unpack-";
  uint32_t at = 0;
  for (; prefix[at] != 0 && at + 17 < capacity; ++at) name[at] = prefix[at];
  for (int shift = 60; shift >= 0; shift -= 4) name[at++] = L"0123456789abcdef"[(hash >> shift) & 15];
  name[at] = 0;
}

DirectoryLock lockDirectory(const char16_t *directory) {
  wchar_t name[64];
  composeLockName(directory, name, 64);
  // Not inheritable (no security attributes), so no child ever holds it.
  HANDLE mutex = CreateMutexW(nullptr, FALSE, name);
  if (mutex == nullptr) return nullptr;
  // An abandoned mutex (its holder was killed) is handed over as held: the lock ends with its holder.
  const DWORD waited = WaitForSingleObject(mutex, INFINITE);
  if (waited == WAIT_OBJECT_0 || waited == WAIT_ABANDONED) return mutex;
  CloseHandle(mutex);
  return nullptr;
}

void unlockDirectory(DirectoryLock lock) {
  if (lock == nullptr) return;
  ReleaseMutex(lock);
  CloseHandle(lock);
}

bool replaceFile(const char16_t *from, const char16_t *to) {
  // Windows refuses to replace a file while anyone has it open, even a reader that shares deletion
  // (a launcher measuring it without the lock, a virus scanner) and holds it for a moment. Such a
  // reader is waited out for a second; a running program or a folder of that name stays refused.
  if (crossesReparsePoint(asWide(from)) || crossesReparsePoint(asWide(to))) return false;
  const ULONGLONG start = GetTickCount64();
  for (;;) {
    if (MoveFileExW(asWide(from), asWide(to), MOVEFILE_REPLACE_EXISTING)) return true;
    const DWORD error = GetLastError();
    if ((error != ERROR_ACCESS_DENIED && error != ERROR_SHARING_VIOLATION) || GetTickCount64() - start > 1000) {
      SetLastError(error);
      return false;
    }
    Sleep(20);
  }
}

bool removeFile(const char16_t *path) {
  if (crossesReparsePoint(asWide(path))) return false;
  return DeleteFileW(asWide(path)) != 0;
}

struct Listing {
  HANDLE find;
  bool pending;  // data holds an entry not yet handed out
  WIN32_FIND_DATAW data;
};

DirectoryListing openDirectoryListing(const char16_t *directory) {
  const size_t length = wcslen(asWide(directory));
  wchar_t *pattern = static_cast<wchar_t *>(malloc((length + 3) * sizeof(wchar_t)));
  Listing *listing = static_cast<Listing *>(malloc(sizeof(Listing)));
  if (pattern == nullptr || listing == nullptr) {
    free(pattern);
    free(listing);
    return nullptr;
  }
  wcscpy(pattern, asWide(directory));
  wcscpy(pattern + length, L"\\*");
  // Below the target folder the listed folder itself must not be a link either: what the listing
  // finds may be deleted.
  if (crossesReparsePoint(pattern)) {
    free(pattern);
    free(listing);
    return nullptr;
  }
  listing->find = FindFirstFileW(pattern, &listing->data);
  free(pattern);
  if (listing->find == INVALID_HANDLE_VALUE) {
    free(listing);
    return nullptr;
  }
  listing->pending = true;
  return listing;
}

bool readDirectoryListing(DirectoryListing handle, char16_t *name, uint32_t capacity, bool *isDirectory) {
  Listing *listing = static_cast<Listing *>(handle);
  for (;;) {
    if (!listing->pending && !FindNextFileW(listing->find, &listing->data)) return false;
    listing->pending = false;
    const wchar_t *text = listing->data.cFileName;
    if (text[0] == L'.' && (text[1] == 0 || (text[1] == L'.' && text[2] == 0))) continue;
    const size_t length = wcslen(text);
    if (length + 1 > capacity) continue;
    wcscpy(asWide(name), text);
    // A junction or link to a folder is not entered: it may lead anywhere, even back up.
    const DWORD attributes = listing->data.dwFileAttributes;
    *isDirectory = (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0;
    return true;
  }
}

void closeDirectoryListing(DirectoryListing handle) {
  Listing *listing = static_cast<Listing *>(handle);
  FindClose(listing->find);
  free(listing);
}

bool isProcessRunning(uint32_t id) {
  HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, id);
  // A process this user may not open runs all the same; no process of that id answers otherwise.
  if (process == nullptr) return GetLastError() == ERROR_ACCESS_DENIED;
  const bool running = WaitForSingleObject(process, 0) == WAIT_TIMEOUT;
  CloseHandle(process);
  return running;
}
