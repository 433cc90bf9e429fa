// Windows: the file and directory calls of unpacking, exactly as the launcher's design names them.
#include <windows.h>

#include "platform/platform.h"
#include "platform/win32_text.h"

FileHandle openExistingFileForReading(const char16_t *path) {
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

FileHandle createOutputFile(const char16_t *path) {
  // Writing is shared so a concurrent launcher unpacking the same file is not refused; a running
  // program of an earlier run (no write sharing) is.
  HANDLE file = CreateFileW(asWide(path), GENERIC_WRITE, FILE_SHARE_WRITE, nullptr, CREATE_ALWAYS, 0, nullptr);
  return file == INVALID_HANDLE_VALUE ? nullptr : file;
}

bool writeToFile(FileHandle file, const void *data, uint32_t count) {
  DWORD written = 0;
  return WriteFile(file, data, count, &written, nullptr) != 0;
}

void closeFile(FileHandle file) { CloseHandle(file); }

DirectoryResult createDirectory(const char16_t *path) {
  if (CreateDirectoryW(asWide(path), nullptr)) return DirectoryResult::created;
  return GetLastError() == ERROR_ALREADY_EXISTS ? DirectoryResult::alreadyExists : DirectoryResult::failed;
}
