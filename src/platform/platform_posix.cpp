// POSIX: process, errors, text, paths and time, written to behave as the launcher
// expects of the corresponding Windows calls.
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <sys/mman.h>
#include <unistd.h>

#include "platform/platform.h"
#include "platform/posix_error_texts.h"
#include "platform/posix_text.h"

void removeCurrentDirectoryFromDllSearch() {
  // The dynamic loader never searches the current directory unless told to; nothing to change.
}

uint32_t currentProcessId() { return static_cast<uint32_t>(getpid()); }

void exitNormally(uint32_t status) { exit(static_cast<int>(status)); }

void exitImmediately() { _exit(3); }

// pause() returns after each caught signal; the loop waits on.
void blockForever() {
  for (;;) pause();
}

uint32_t lastSystemError() { return static_cast<uint32_t>(errno); }

// One process-wide buffer: the text is written once, right before the process ends.
char *systemErrorText(uint32_t code, uint32_t *length) {
  static char text[256];
  *length = static_cast<uint32_t>(copyErrorText(code, text, sizeof text));
  return *length == 0 ? nullptr : text;
}

void writeWideText(FILE *stream, const char16_t *text) {
  // The bytes the text came from; a unit that stands for none prints as U+FFFD, so a message
  // never loses its path.
  // In pieces through a small buffer: a message has no length limit.
  char piece[1024];
  bool exact = true;
  const size_t needed = copyTextToSystemBytes(text, piece, sizeof piece, &exact);
  if (needed < sizeof piece) {
    fputs(piece, stream);
    return;
  }
  char *whole = static_cast<char *>(malloc(needed + 1));
  if (whole == nullptr) {
    fputs(piece, stream);
    return;
  }
  copyTextToSystemBytes(text, whole, needed + 1, &exact);
  fputs(whole, stream);
  free(whole);
}

// Returns system bytes as UTF-16 (see systemBytesToText) in a new allocation with room for extra
// more units (free it), its length in *units; nullptr when memory runs out.
static char16_t *newTextFromSystemBytes(const char *bytes, size_t extra, size_t *units) {
  *units = copySystemBytesToBuffer(bytes, nullptr, 0);
  char16_t *text = static_cast<char16_t *>(malloc((*units + extra + 1) * sizeof(char16_t)));
  if (text != nullptr) copySystemBytesToBuffer(bytes, text, static_cast<uint32_t>(*units + 1));
  return text;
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

// Copies the units of text into buffer the way the Windows path calls do: the length without
// terminator when it fits, else the units needed with the terminator and the buffer left alone.
static uint32_t returnPath(const char16_t *text, size_t units, char16_t *buffer, uint32_t capacity) {
  if (units + 1 > capacity) return static_cast<uint32_t>(units + 1);
  for (size_t k = 0; k < units; ++k) buffer[k] = text[k];
  buffer[units] = 0;
  return static_cast<uint32_t>(units);
}

static size_t unitsOf(const char16_t *text) {
  size_t units = 0;
  while (text[units] != 0) ++units;
  return units;
}

uint32_t fullPathOf(const char16_t *path, char16_t *out, uint32_t capacity) {
  if (path[0] == 0) return 0;
  const size_t pathUnits = unitsOf(path);
  char cwd[PATH_MAX];
  size_t cwdUnits = 0;
  if (path[0] != u'/') {
    if (getcwd(cwd, sizeof cwd) == nullptr) return 0;
    cwdUnits = copySystemBytesToBuffer(cwd, nullptr, 0);
  }
  // A separator, the current directory and a separator (for a relative path), then path: joined
  // in a small buffer on the stack when it fits (the usual case), else in an allocation, with room
  // for the fold's trailing separator.
  constexpr size_t smallUnits = 512;
  char16_t small[smallUnits];
  const size_t room = 1 + cwdUnits + 1 + pathUnits + 2;
  char16_t *joined = room <= smallUnits ? small : static_cast<char16_t *>(malloc(room * sizeof(char16_t)));
  if (joined == nullptr) return 0;
  size_t joinedUnits = 0;
  joined[joinedUnits++] = u'/';
  if (cwdUnits > 0) {
    copySystemBytesToBuffer(cwd, joined + joinedUnits, static_cast<uint32_t>(cwdUnits + 1));
    joinedUnits += cwdUnits;
    joined[joinedUnits++] = u'/';
  }
  for (size_t k = 0; k < pathUnits; ++k) joined[joinedUnits++] = path[k];
  const bool trailing = path[pathUnits - 1] == u'/';
  // Fold "." and ".." and repeated separators by text alone, as the Windows call does, in place:
  // the text begins with a separator, so each part is written no further on than it was read.
  size_t length = 0;
  size_t start = 0;
  while (start <= joinedUnits) {
    size_t end = start;
    while (end < joinedUnits && joined[end] != u'/') ++end;
    const size_t partUnits = end - start;
    const char16_t *part = joined + start;
    if (partUnits == 2 && part[0] == u'.' && part[1] == u'.') {
      while (length > 0 && joined[length - 1] != u'/') --length;
      if (length > 0) --length;
    } else if (partUnits != 0 && !(partUnits == 1 && part[0] == u'.')) {
      joined[length++] = u'/';
      for (size_t k = 0; k < partUnits; ++k) joined[length++] = part[k];
    }
    start = end + 1;
  }
  if (length == 0 || trailing) joined[length++] = u'/';
  const uint32_t result = returnPath(joined, length, out, capacity);
  if (joined != small) free(joined);
  return result;
}

// A folder variable's value, or null when it is unset, empty or relative: a relative value would
// name a folder below whatever the current folder is, so it counts as unset, as the XDG Base
// Directory rule has it for its variables.
static const char *absoluteFolderVariable(const char *name) {
  const char *value = getenv(name);
  return value != nullptr && value[0] == '/' ? value : nullptr;
}

uint32_t tempFolderPath(char16_t *buffer, uint32_t capacity) {
  const char *dir = absoluteFolderVariable("TMPDIR");
  if (dir == nullptr) dir = "/tmp";
  size_t units = 0;
  char16_t *path = newTextFromSystemBytes(dir, 1, &units);
  if (path == nullptr) return 0;
  if (path[units - 1] != u'/') path[units++] = u'/';
  const uint32_t result = returnPath(path, units, buffer, capacity);
  free(path);
  return result;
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
  const char *home = absoluteFolderVariable("HOME");
  const bool hasHome = home != nullptr;
  const char *cache = absoluteFolderVariable("XDG_CACHE_HOME");
  const char *folder = nullptr;
  if (folderId == shellFolderLocalAppData && cache != nullptr) {
    folder = cache;
  } else if ((folderId == shellFolderLocalAppData || folderId == shellFolderProfile) && hasHome) {
    folder = home;
  } else {
    return false;
  }
  // Converted straight into the caller's buffer: a path that does not fit is refused as a whole.
  uint32_t units = copySystemBytesToBuffer(folder, buffer, shellFolderCapacity);
  if (units + 1 > shellFolderCapacity) return false;
  if (folder == cache || folderId == shellFolderProfile) return true;
  // A home given with a trailing "/" would otherwise put "//" into every cached path.
  while (units > 0 && buffer[units - 1] == u'/') --units;
  const char16_t suffix[] = u"/.cache";
  const uint32_t suffixUnits = sizeof suffix / sizeof suffix[0] - 1;
  if (units + suffixUnits + 1 > shellFolderCapacity) return false;
  for (uint32_t k = 0; k <= suffixUnits; ++k) buffer[units + k] = suffix[k];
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
