// POSIX: the process's own arguments stand for the Windows command line, and command lines are
// split by the same rules as CommandLineToArgvW, so quoting behaves alike on both systems.
#include "platform/posix_arguments.h"

#include <cstdlib>
#include <cstdint>

#include "platform/platform.h"
#include "platform/posix_lasting.h"
#include "platform/posix_text.h"

static int keptCount = 0;
static char **keptArguments = nullptr;

void keepProcessArguments(int argc, char **argv) {
  keptCount = argc;
  keptArguments = argv;
}

// Every array handed out, each block linked to the one before, so all stay reachable until the
// process ends, as the shell's arrays do on Windows.
static void *lastArgumentBlock = nullptr;

// Makes one block, never released, for count pointers (and the null after them) followed by
// units of text; returns the pointer array, with *storage at the text, or nullptr. A lasting
// block when there is room (the usual case), else an allocation.
static char16_t **allocateArgumentArray(size_t count, size_t units, char16_t **storage) {
  const size_t headerBytes = sizeof(void *);
  const size_t pointerBytes = (count + 1) * sizeof(char16_t *);
  const size_t bytes = headerBytes + pointerBytes + units * sizeof(char16_t);
  void *block = takeLastingBlock(bytes);
  if (block == nullptr) block = malloc(bytes);
  if (block == nullptr) return nullptr;
  *static_cast<void **>(block) = lastArgumentBlock;
  lastArgumentBlock = block;
  *storage = reinterpret_cast<char16_t *>(static_cast<char *>(block) + headerBytes + pointerBytes);
  return reinterpret_cast<char16_t **>(static_cast<char *>(block) + headerBytes);
}

char16_t **ownArguments(int *count) {
  *count = 0;
  if (keptArguments == nullptr) return nullptr;
  size_t units = 0;
  for (int i = 0; i < keptCount; ++i) units += copySystemBytesToBuffer(keptArguments[i], nullptr, 0) + 1;
  char16_t *storage = nullptr;
  char16_t **array = allocateArgumentArray(static_cast<size_t>(keptCount), units, &storage);
  if (array == nullptr) return nullptr;
  for (int i = 0; i < keptCount; ++i) {
    array[i] = storage;
    storage += copySystemBytesToBuffer(keptArguments[i], storage, UINT32_MAX) + 1;
  }
  array[keptCount] = nullptr;
  *count = keptCount;
  return array;
}

const char16_t *originalArgumentZero() {
  // Each call converts anew into a block of its own, so a text handed out earlier stays as it was.
  static const char16_t empty[1] = {0};
  if (keptArguments == nullptr || keptCount < 1 || keptArguments[0] == nullptr) return empty;
  const size_t units = copySystemBytesToBuffer(keptArguments[0], nullptr, 0) + 1;
  char16_t *storage = nullptr;
  if (allocateArgumentArray(0, units, &storage) == nullptr) return empty;
  copySystemBytesToBuffer(keptArguments[0], storage, static_cast<uint32_t>(units));
  return storage;
}

static bool isBlank(char16_t unit) { return unit == u' ' || unit == u'\t'; }

// Appends count copies of unit to the argument being split (a pass with out null only counts).
static void putUnits(char16_t *out, size_t *length, size_t count, char16_t unit) {
  for (size_t k = 0; k < count; ++k) {
    if (out != nullptr) out[*length] = unit;
    ++*length;
  }
}

// Argument zero is a program path: it ends at the first blank, or at the closing quote when it
// starts with one. Unquoted, backslashes mean nothing in it. Quoted, a run of backslashes before a
// quote is halved and an odd run makes the quote literal, as in the other arguments. A Windows
// program path holds no quote and never ends in a backslash, so no line written for one splits
// differently; a Linux path may do both, and the quoting the launcher writes gives it back whole.
static const char16_t *splitArgumentZero(const char16_t *position, char16_t *out, size_t *length) {
  if (*position == u'"') {
    ++position;
    for (;;) {
      size_t backslashes = 0;
      while (position[backslashes] == u'\\') ++backslashes;
      const char16_t next = position[backslashes];
      if (next != u'"') {
        putUnits(out, length, backslashes, u'\\');
        position += backslashes;
        if (next == 0) break;
        putUnits(out, length, 1, next);
        ++position;
        continue;
      }
      putUnits(out, length, backslashes / 2, u'\\');
      position += backslashes + 1;
      if (backslashes % 2 == 0) break;
      putUnits(out, length, 1, u'"');
    }
  } else {
    while (*position != 0 && !isBlank(*position)) putUnits(out, length, 1, *position++);
  }
  return position;
}

// Splits line into arguments: each one's units into storage with a terminator, a pointer to it in
// array. With storage and array null it only counts: *count arguments, *units units in all.
static void splitLine(const char16_t *line, char16_t **array, char16_t *storage, size_t *count, size_t *units) {
  size_t arguments = 0;
  size_t used = 0;
  size_t length = 0;
  // Ends the current argument: its terminator, and its pointer when storing.
  auto finish = [&]() {
    if (array != nullptr) {
      array[arguments] = storage + used;
      storage[used + length] = 0;
    }
    ++arguments;
    used += length + 1;
    length = 0;
  };
  char16_t *out = storage;
  const char16_t *position = splitArgumentZero(line, out, &length);
  finish();
  while (isBlank(*position)) ++position;
  // quotes counts the quote characters of the current run: odd while inside quotes; a third
  // quote in a row stands for a literal quote and leaves the quoted part.
  int quotes = 0;
  size_t backslashes = 0;
  bool inArgument = false;
  while (*position != 0) {
    out = storage == nullptr ? nullptr : storage + used;
    const char16_t unit = *position;
    if (isBlank(unit) && quotes == 0) {
      putUnits(out, &length, backslashes, u'\\');
      finish();
      backslashes = 0;
      inArgument = false;
      while (isBlank(*position)) ++position;
      continue;
    }
    inArgument = true;
    ++position;
    if (unit == u'\\') {
      ++backslashes;
      continue;
    }
    if (unit != u'"') {
      putUnits(out, &length, backslashes, u'\\');
      backslashes = 0;
      putUnits(out, &length, 1, unit);
      continue;
    }
    putUnits(out, &length, backslashes / 2, u'\\');
    const bool escaped = backslashes % 2 == 1;
    backslashes = 0;
    if (escaped) {
      putUnits(out, &length, 1, u'"');
      continue;
    }
    ++quotes;
    while (*position == u'"') {
      ++position;
      if (++quotes == 3) {
        putUnits(out, &length, 1, u'"');
        quotes = 0;
      }
    }
    if (quotes == 2) quotes = 0;
  }
  if (inArgument) {
    out = storage == nullptr ? nullptr : storage + used;
    putUnits(out, &length, backslashes, u'\\');
    finish();
  }
  if (array != nullptr) array[arguments] = nullptr;
  *count = arguments;
  *units = used;
}

char16_t **splitCommandLine(const char16_t *line, int *count) {
  *count = 0;
  // An empty line stands for the running program alone.
  char16_t path[4096];
  if (line[0] == 0) {
    if (moduleFilePath(path, 4096) == 0) path[0] = 0;
    size_t units = 0;
    while (path[units] != 0) ++units;
    char16_t *storage = nullptr;
    char16_t **array = allocateArgumentArray(1, units + 1, &storage);
    if (array == nullptr) return nullptr;
    for (size_t k = 0; k <= units; ++k) storage[k] = path[k];
    array[0] = storage;
    array[1] = nullptr;
    *count = 1;
    return array;
  }
  size_t arguments = 0;
  size_t units = 0;
  splitLine(line, nullptr, nullptr, &arguments, &units);
  char16_t *storage = nullptr;
  char16_t **array = allocateArgumentArray(arguments, units, &storage);
  if (array == nullptr) return nullptr;
  splitLine(line, array, storage, &arguments, &units);
  *count = static_cast<int>(arguments);
  return array;
}
