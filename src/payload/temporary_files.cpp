#include "payload/temporary_files.h"

#include "common/text.h"
#include "platform/platform.h"

static const char16_t temporaryPrefix[] = u"~unpack.";
static const char16_t temporarySuffix[] = u".tmp";

// Appends the decimal digits of value to out.
static void appendNumber(char16_t *out, uint32_t value) {
  char16_t digits[12];
  uint32_t count = 0;
  do {
    digits[count++] = static_cast<char16_t>(u'0' + value % 10);
    value /= 10;
  } while (value != 0);
  while (count > 0) appendUnit(out, temporaryPathCapacity, digits[--count]);
}

// Writes path's folder and "~unpack.<process id>" into out, ready for the rest of the name.
static void composeTemporaryStem(const char16_t *path, char16_t *out) {
  copyText(out, temporaryPathCapacity, path);
  // The name is cut after the last separator; a path without one is a name in the current folder.
  uint64_t cut = 0;
  for (uint64_t i = textLength(out); i > 0; --i) {
    if (out[i - 1] == pathSeparator) {
      cut = i;
      break;
    }
  }
  out[cut] = 0;
  // The process id keeps launchers that could not take the lock out of each other's way.
  appendText(out, temporaryPathCapacity, temporaryPrefix);
  appendNumber(out, currentProcessId());
}

void composeTemporaryPath(const char16_t *path, char16_t *out) {
  // One temporary per process and folder is enough for a launcher that writes one file at a time.
  composeTemporaryStem(path, out);
  appendText(out, temporaryPathCapacity, temporarySuffix);
}

void composeNumberedTemporaryPath(const char16_t *path, uint32_t number, char16_t *out) {
  composeTemporaryStem(path, out);
  appendUnit(out, temporaryPathCapacity, u'.');
  appendNumber(out, number);
  appendText(out, temporaryPathCapacity, temporarySuffix);
}

// Skips a run of 1 to 10 decimal digits at name + *at; false when there is none or it is longer.
static bool skipNumber(const char16_t *name, uint64_t *at) {
  const uint64_t start = *at;
  while (name[*at] >= u'0' && name[*at] <= u'9') ++*at;
  return *at > start && *at - start <= 10;
}

bool isTemporaryName(const char16_t *name) {
  uint64_t at = 0;
  for (; temporaryPrefix[at] != 0; ++at) {
    if (name[at] != temporaryPrefix[at]) return false;
  }
  if (!skipNumber(name, &at)) return false;
  if (name[at] == u'.' && name[at + 1] >= u'0' && name[at + 1] <= u'9') {
    ++at;
    if (!skipNumber(name, &at)) return false;
  }
  return textsEqual(name + at, temporarySuffix);
}

static char16_t walkPath[pathCapacity];

// Walks the folder named by walkPath, whose text is length units long, and restores it on return.
static void removeTemporariesBelow(uint64_t length) {
  DirectoryListing listing = openDirectoryListing(walkPath);
  if (listing == nullptr) return;
  if (length + 2 < pathCapacity) {
    walkPath[length] = pathSeparator;
    char16_t *name = walkPath + length + 1;
    const uint32_t room = static_cast<uint32_t>(pathCapacity - length - 1);
    bool isDirectory = false;
    while (readDirectoryListing(listing, name, room, &isDirectory)) {
      if (isDirectory) {
        removeTemporariesBelow(textLength(walkPath));
      } else if (isTemporaryName(name)) {
        // A file that cannot be deleted now (still held open somewhere) is tried again next time.
        removeFile(walkPath);
      }
      walkPath[length + 1] = 0;
    }
  }
  walkPath[length] = 0;
  closeDirectoryListing(listing);
}

void removeLeftoverTemporaries(const char16_t *directory) {
  copyText(walkPath, pathCapacity, directory);
  uint64_t length = textLength(walkPath);
  while (length > 1 && walkPath[length - 1] == pathSeparator) walkPath[--length] = 0;
  removeTemporariesBelow(length);
}
