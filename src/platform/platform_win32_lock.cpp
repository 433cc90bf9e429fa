// Windows: one unpacker per folder (a named mutex) and files replaced whole (MoveFileExW), plus
// the directory listing that finds what a killed unpacker left behind.
#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "platform/platform.h"
#include "platform/win32_anchor.h"
#include "platform/win32_lock.h"
#include "platform/win32_native.h"
#include "platform/win32_security.h"
#include "platform/win32_text.h"

// The mutex is named after this user and the folder: the user's SID, then the full path without
// trailing or doubled separators, in upper case (the file system ignores case), hashed because a
// path may be longer than an object name. Two folders that share a hash merely take turns. The
// session's own namespace: no other session can take, or squat, the name; an account in the same
// session (a service, "runas") can, which the owner check below answers.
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
  // The user's SID as text ("S-1-5-21-..."), as ConvertSidToStringSidW writes an account's SID.
  UNICODE_STRING user = {0, 0, nullptr};
  if (currentUser() == nullptr || RtlConvertSidToUnicodeString(&user, currentUser(), TRUE) < 0) user.Buffer = nullptr;
  const int written = _snwprintf(name, capacity, L"Local\\AppLauncher-unpack-%.*ls-%016llx",
                                 user.Buffer != nullptr ? static_cast<int>(user.Length / sizeof(wchar_t)) : 0,
                                 user.Buffer != nullptr ? user.Buffer : L"", static_cast<unsigned long long>(hash));
  if (written < 0 || static_cast<uint32_t>(written) >= capacity) name[capacity - 1] = 0;
  if (user.Buffer != nullptr) RtlFreeUnicodeString(&user);
}

uint32_t composeDirectoryLockName(const char16_t *directory, char16_t *name, uint32_t capacity) {
  composeLockName(directory, asWide(name), capacity);
  return static_cast<uint32_t>(wcslen(asWide(name)));
}

// How long a lock is waited for when an account other than this user made its mutex: beyond it
// the run goes on unlocked, which costs at most work done twice.
static constexpr DWORD sharedLockWaitMilliseconds = 10000;

// How long the mutex may be waited for: without a limit when this user made it (only this user's
// launchers can open it), for a while when a trusted account did, not at all otherwise.
static DWORD lockWaitFor(HANDLE mutex) {
  PSID owner = nullptr;
  void *descriptor = readSecurity(mutex, OWNER_SECURITY_INFORMATION, &owner, nullptr);
  if (descriptor == nullptr) return 0;
  DWORD wait = 0;
  if (owner != nullptr && currentUser() != nullptr && RtlEqualSid(owner, currentUser())) {
    wait = INFINITE;
  } else if (isTrustedOwner(owner)) {
    wait = sharedLockWaitMilliseconds;
  }
  free(descriptor);
  return wait;
}

DirectoryLock lockDirectory(AnchoredFolder folder) {
  // As the contract says: a folder that is not anchored (it did not exist yet) has no lock. A
  // launcher that finds none makes and checks the folder first, then locks it and measures again
  // what an earlier launcher may have written meanwhile.
  if (folder == nullptr || folder->path == nullptr) return nullptr;
  wchar_t name[160];
  composeLockName(reinterpret_cast<const char16_t *>(folder->path), name, 160);
  // Owned by this user and open to this user alone, so no other account can hold the mutex this
  // launcher makes; not inheritable, so no child ever holds it.
  alignas(DWORD) unsigned char aclBuffer[ownerOnlyAclCapacity];
  SECURITY_DESCRIPTOR descriptor;
  SECURITY_ATTRIBUTES attributes = {sizeof attributes, &descriptor, FALSE};
  const bool described = makeOwnerOnlyDescriptor(&descriptor, reinterpret_cast<ACL *>(aclBuffer), sizeof aclBuffer,
                                                 MUTEX_ALL_ACCESS, 0, true);
  HANDLE mutex = CreateMutexW(described ? &attributes : nullptr, FALSE, name);
  // A mutex of that name that this user may not open: the run goes on unlocked.
  if (mutex == nullptr) return nullptr;
  // One made before this call is waited for only as long as its owner deserves.
  const DWORD wait = GetLastError() == ERROR_ALREADY_EXISTS ? lockWaitFor(mutex) : INFINITE;
  // An abandoned mutex (its holder was killed) is handed over as held: the lock ends with its holder.
  const DWORD waited = WaitForSingleObject(mutex, wait);
  if (waited == WAIT_OBJECT_0 || waited == WAIT_ABANDONED) return mutex;
  CloseHandle(mutex);
  return nullptr;
}

void unlockDirectory(DirectoryLock lock) {
  if (lock == nullptr) return;
  ReleaseMutex(lock);
  CloseHandle(lock);
}

bool replaceFile(AnchoredFolder folder, const char16_t *from, const char16_t *to) {
  // Windows refuses to replace a file while anyone has it open, even a reader that shares deletion
  // (a launcher measuring it without the lock, a virus scanner) and holds it for a moment. Such a
  // reader is waited out for a second; a running program or a folder of that name stays refused.
  if (!isReachedFromAnchor(folder, asWide(from), false) || !isReachedFromAnchor(folder, asWide(to), false)) return false;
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

bool removeFile(AnchoredFolder folder, const char16_t *path) {
  if (!isReachedFromAnchor(folder, asWide(path), false)) return false;
  return DeleteFileW(asWide(path)) != 0;
}

struct Listing {
  HANDLE find;
  bool pending;  // data holds an entry not yet handed out
  WIN32_FIND_DATAW data;
};

DirectoryListing openDirectoryListing(AnchoredFolder folder, const char16_t *directory) {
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
  if (!isReachedFromAnchor(folder, pattern, false)) {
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
