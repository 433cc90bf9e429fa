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

const unsigned char *mapFileView(FileHandle file, void **mapping, uint64_t *length) {
  *mapping = nullptr;
  *length = 0;
  LARGE_INTEGER size;
  if (!GetFileSizeEx(file, &size) || size.QuadPart <= 0) return nullptr;
  // The section is made exactly as long as the size just read, so the view's length is known: a
  // file that has shrunk since cannot back a read-only section of that size and the call fails; a
  // file that has grown is mapped over its first size bytes.
  HANDLE section = CreateFileMappingW(file, nullptr, PAGE_READONLY, static_cast<DWORD>(size.QuadPart >> 32),
                                      static_cast<DWORD>(size.QuadPart & 0xFFFFFFFFu), nullptr);
  if (section == nullptr) return nullptr;
  void *view = MapViewOfFile(section, FILE_MAP_READ, 0, 0, static_cast<SIZE_T>(size.QuadPart));
  if (view == nullptr) {
    CloseHandle(section);
    return nullptr;
  }
  *mapping = section;
  *length = static_cast<uint64_t>(size.QuadPart);
  return static_cast<const unsigned char *>(view);
}

void unmapFileView(const unsigned char *view, void *mapping) {
  UnmapViewOfFile(view);
  CloseHandle(mapping);
}

void releaseViewPages(const unsigned char *start, uint64_t length) {
  // As for the image's pages: unlocking pages that are not locked takes them out of the working set.
  VirtualUnlock(const_cast<unsigned char *>(start), static_cast<SIZE_T>(length));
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

DirectoryResult createDirectory(const char16_t *path) {
  if (CreateDirectoryW(asWide(path), nullptr)) return DirectoryResult::created;
  return GetLastError() == ERROR_ALREADY_EXISTS ? DirectoryResult::alreadyExists : DirectoryResult::failed;
}
