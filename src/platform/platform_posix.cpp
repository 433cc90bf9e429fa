// POSIX: process, errors, text, environment, paths and time, written to behave as the launcher
// expects of the corresponding Windows calls.
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <sys/mman.h>
#include <unistd.h>

#include "platform/platform.h"
#include "platform/posix_text.h"

void removeCurrentDirectoryFromDllSearch() {
  // The dynamic loader never searches the current directory unless told to; nothing to change.
}

uint32_t currentProcessId() { return static_cast<uint32_t>(getpid()); }

void exitNormally(uint32_t status) { exit(static_cast<int>(status)); }

void exitImmediately() { _exit(3); }

uint32_t lastSystemError() { return static_cast<uint32_t>(errno); }

// One process-wide buffer: the text is written once, right before the process ends.
char *systemErrorText(uint32_t code, uint32_t *length) {
  static char text[256];
  snprintf(text, sizeof text, "%s", strerror(static_cast<int>(code)));
  *length = static_cast<uint32_t>(strlen(text));
  return *length == 0 ? nullptr : text;
}

void writeWideText(FILE *stream, const char16_t *text) {
  // The bytes the text came from; a unit that stands for none prints as U+FFFD, so a message
  // never loses its path.
  std::string converted;
  textToSystemBytes(text, &converted);
  fputs(converted.c_str(), stream);
}

// The Windows runtime's default locale maps every byte to the unit of the same value; so does this.
bool widenByte(char byte, char16_t *unit) {
  *unit = static_cast<unsigned char>(byte);
  return *unit != 0;
}

// Decimal digit blocks above U+00FF, each the first of ten consecutive digits.
static const char16_t digitBlockStarts[] = {
    0x0660, 0x06F0, 0x07C0, 0x0966, 0x09E6, 0x0A66, 0x0AE6, 0x0B66, 0x0BE6, 0x0C66, 0x0CE6, 0x0D66,
    0x0DE6, 0x0E50, 0x0ED0, 0x0F20, 0x1040, 0x1090, 0x17E0, 0x1810, 0x1946, 0x19D0, 0x1A80, 0x1A90,
    0x1B50, 0x1BB0, 0x1C40, 0x1C50, 0xA620, 0xA8D0, 0xA900, 0xA9D0, 0xA9F0, 0xAA50, 0xABF0, 0xFF10};

bool isWideDigit(char16_t unit) {
  if (unit >= u'0' && unit <= u'9') return true;
  if (unit == 0x00B2 || unit == 0x00B3 || unit == 0x00B9) return true;
  for (char16_t start : digitBlockStarts) {
    if (unit >= start && unit < start + 10) return true;
  }
  return false;
}

uint32_t readEnvironmentVariable(const char16_t *name, char16_t *buffer, uint32_t capacity) {
  std::string narrowName;
  if (!textToSystemBytes(name, &narrowName)) return 0;
  const char *value = getenv(narrowName.c_str());
  if (value == nullptr) return 0;
  const uint32_t needed = copySystemBytesToBuffer(value, buffer, capacity);
  return needed < capacity ? needed : needed + 1;
}

bool writeEnvironmentVariable(const char16_t *name, const char16_t *value) {
  std::string narrowName;
  if (!textToSystemBytes(name, &narrowName)) return false;
  if (value == nullptr) return unsetenv(narrowName.c_str()) == 0;
  std::string narrowValue;
  if (!textToSystemBytes(value, &narrowValue)) return false;
  return setenv(narrowName.c_str(), narrowValue.c_str(), 1) == 0;
}

// Copies text into buffer the way the Windows path calls do: the length without terminator when
// it fits, else the units needed with the terminator and the buffer left alone.
static uint32_t returnPath(const std::u16string &text, char16_t *buffer, uint32_t capacity) {
  if (text.size() + 1 > capacity) return static_cast<uint32_t>(text.size() + 1);
  text.copy(buffer, text.size());
  buffer[text.size()] = 0;
  return static_cast<uint32_t>(text.size());
}

uint32_t fullPathOf(const char16_t *path, char16_t *out, uint32_t capacity) {
  if (path[0] == 0) return 0;
  std::u16string joined;
  if (path[0] != u'/') {
    char cwd[PATH_MAX];
    if (getcwd(cwd, sizeof cwd) == nullptr) return 0;
    systemBytesToText(cwd, &joined);
    joined += u'/';
  }
  joined += path;
  // Fold "." and ".." and repeated separators by text alone, as the Windows call does.
  std::u16string folded;
  size_t start = 0;
  while (start <= joined.size()) {
    size_t end = joined.find(u'/', start);
    if (end == std::u16string::npos) end = joined.size();
    const std::u16string part = joined.substr(start, end - start);
    if (part == u"..") {
      const size_t slash = folded.rfind(u'/');
      folded.erase(slash == std::u16string::npos ? 0 : slash);
    } else if (!part.empty() && part != u".") {
      folded += u'/';
      folded += part;
    }
    start = end + 1;
  }
  const bool trailing = joined.size() > 1 && joined.back() == u'/';
  if (folded.empty() || trailing) folded += u'/';
  return returnPath(folded, out, capacity);
}

uint32_t tempFolderPath(char16_t *buffer, uint32_t capacity) {
  const char *dir = getenv("TMPDIR");
  std::u16string path;
  if (dir == nullptr || dir[0] == 0) {
    path = u"/tmp";
  } else {
    systemBytesToText(dir, &path);
  }
  if (path.back() != u'/') path += u'/';
  return returnPath(path, buffer, capacity);
}

uint32_t moduleFilePath(char16_t *buffer, uint32_t capacity) {
  char path[PATH_MAX + 1];
  const ssize_t length = readlink("/proc/self/exe", path, PATH_MAX);
  if (length <= 0 || capacity == 0) return 0;
  path[length] = 0;
  const uint32_t needed = copySystemBytesToBuffer(path, buffer, capacity);
  if (buffer[0] == 0) return 0;
  return needed < capacity ? needed : capacity - 1;
}

bool shellFolderPath(int folderId, char16_t *buffer) {
  const char *home = getenv("HOME");
  std::u16string path;
  if (folderId == shellFolderLocalAppData) {
    const char *cache = getenv("XDG_CACHE_HOME");
    if (cache != nullptr && cache[0] != 0) {
      systemBytesToText(cache, &path);
    } else {
      if (home == nullptr || home[0] == 0) return false;
      systemBytesToText(home, &path);
      // A home given with a trailing "/" would otherwise put "//" into every cached path.
      while (!path.empty() && path.back() == u'/') path.pop_back();
      path += u"/.cache";
    }
  } else if (folderId == shellFolderProfile) {
    if (home == nullptr || home[0] == 0) return false;
    systemBytesToText(home, &path);
  } else {
    return false;
  }
  if (path.size() + 1 > shellFolderCapacity) return false;
  returnPath(path, buffer, shellFolderCapacity);
  return true;
}

bool isDriveDesignator(const char16_t *) { return false; }

void releaseImagePages(const void *start, uint64_t length) {
  // The image's pages are a private file mapping never written to: dropping them loses nothing,
  // and the file's pages stay in the page cache for the next start.
  madvise(const_cast<void *>(start), static_cast<size_t>(length), MADV_DONTNEED);
}

int64_t systemTimeAsFileTime() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  const int64_t unixEpochAsFileTime = 116444736000000000LL;
  return unixEpochAsFileTime + static_cast<int64_t>(now.tv_sec) * 10000000 + now.tv_nsec / 100;
}

int64_t performanceCounter() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}
