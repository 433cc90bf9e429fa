// Windows: the file and directory calls of unpacking, exactly as the launcher's design names them.
#include <windows.h>

#include <cstdlib>

#include <cwchar>

#include "platform/platform.h"
#include "platform/win32_anchor.h"
#include "platform/win32_security.h"
#include "platform/win32_text.h"

FileHandle openExistingFileForReading(AnchoredFolder folder, const char16_t *path) {
  if (!isReachedFromAnchor(folder, asWide(path), false)) return nullptr;
  // Full sharing: a child of an earlier run, or another launcher, may hold the file open.
  HANDLE file = CreateFileW(asWide(path), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                            nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  return file == INVALID_HANDLE_VALUE ? nullptr : file;
}

uint64_t fileSize(FileHandle file) {
  LARGE_INTEGER size;
  if (!GetFileSizeEx(file, &size) || size.QuadPart < 0) return fileSizeUnknown;
  return static_cast<uint64_t>(size.QuadPart);
}

void preparePages(void *, uint64_t) {
  // Windows' first touch of a page costs less than a Linux guest's fault; nothing to gain here.
}

uint32_t readFileAt(FileHandle file, uint64_t offset, void *buffer, uint32_t count) {
  // A positioned read on a handle opened for synchronous access: the offset travels in the
  // OVERLAPPED record, so threads reading different files never share a file position.
  uint32_t done = 0;
  while (done < count) {
    OVERLAPPED position;
    ZeroMemory(&position, sizeof position);
    const uint64_t at = offset + done;
    position.Offset = static_cast<DWORD>(at & 0xFFFFFFFFu);
    position.OffsetHigh = static_cast<DWORD>(at >> 32);
    DWORD got = 0;
    if (!ReadFile(file, static_cast<char *>(buffer) + done, count - done, &got, &position) || got == 0) break;
    done += got;
  }
  return done;
}

FileHandle createOutputFile(AnchoredFolder folder, const char16_t *path) {
  // Writing is shared so a concurrent launcher unpacking the same file is not refused; a running
  // program of an earlier run (no write sharing) is.
  // Inside the target folder nothing is written through a junction or link: a folder on the way
  // that is one refuses the file, and a link in the file's own place is deleted (the link, not
  // what it names) so a file takes its place. (FILE_FLAG_OPEN_REPARSE_POINT would do the latter,
  // but Wine then opens a running program's file for writing.) The file inherits its folder's
  // permissions, owner-only where the launcher made it so.
  if (!isReachedFromAnchor(folder, asWide(path), false)) return nullptr;
  const DWORD existing = GetFileAttributesW(asWide(path));
  if (existing != INVALID_FILE_ATTRIBUTES && (existing & FILE_ATTRIBUTE_REPARSE_POINT) != 0 &&
      (existing & FILE_ATTRIBUTE_DIRECTORY) == 0) {
    DeleteFileW(asWide(path));
  }
  HANDLE file = CreateFileW(asWide(path), GENERIC_WRITE, FILE_SHARE_WRITE, nullptr, CREATE_ALWAYS, 0, nullptr);
  return file == INVALID_HANDLE_VALUE ? nullptr : file;
}

bool writeToFile(FileHandle file, const void *data, uint32_t count) {
  DWORD written = 0;
  return WriteFile(file, data, count, &written, nullptr) != 0;
}

bool writeToFileAt(FileHandle file, uint64_t offset, const void *data, uint32_t count) {
  // On a handle opened for synchronous use, the offset in the structure places the write and the
  // call returns when it is done.
  OVERLAPPED place = {};
  place.Offset = static_cast<DWORD>(offset & 0xFFFFFFFFu);
  place.OffsetHigh = static_cast<DWORD>(offset >> 32);
  DWORD written = 0;
  return WriteFile(file, data, count, &written, &place) != 0 && written == count;
}

void closeFile(FileHandle file) { CloseHandle(file); }

// True when the folder that holds path lets other users create files in it.
static bool parentIsShared(const wchar_t *path) {
  const size_t length = wcslen(path);
  size_t cut = length;
  while (cut > 0 && path[cut - 1] != L'\\' && path[cut - 1] != L'/') --cut;
  if (cut == 0) return false;
  wchar_t *parent = static_cast<wchar_t *>(malloc((cut + 1) * sizeof(wchar_t)));
  if (parent == nullptr) return false;
  wmemcpy(parent, path, cut);
  // A drive's root keeps its separator ("C:\"); any other folder loses it.
  const bool root = cut == 3 && path[1] == L':';
  parent[root ? cut : cut - 1] = 0;
  const bool shared = othersMayCreateIn(parent);
  free(parent);
  return shared;
}

DirectoryResult createDirectory(AnchoredFolder folder, const char16_t *path) {
  if (isAnchorPath(folder, asWide(path))) return DirectoryResult::alreadyExists;
  if (!isReachedFromAnchor(folder, asWide(path), false)) return DirectoryResult::failed;
  const bool made = parentIsShared(asWide(path)) ? createOwnerOnlyDirectory(asWide(path))
                                                 : CreateDirectoryW(asWide(path), nullptr) != 0;
  if (made) return DirectoryResult::created;
  return GetLastError() == ERROR_ALREADY_EXISTS ? DirectoryResult::alreadyExists : DirectoryResult::failed;
}

bool readLinkText(AnchoredFolder, const char16_t *, char16_t *, uint32_t) { return false; }

bool createLink(AnchoredFolder, const char16_t *, const char16_t *) {
  SetLastError(ERROR_NOT_SUPPORTED);
  return false;
}
