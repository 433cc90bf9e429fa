#include "pathspec/expand.h"

#include <cstdlib>

#include "data/build_data.h"
#include "common/fatal.h"
#include "pathspec/run_shared.h"
#include "platform/platform.h"

namespace {

enum class Placeholder {
  temp, program, programBase, programDir, pid, home, cacheDir, company, product, version,
  fileVersion, productVersion, random, timeMicroseconds, time, unknown
};

struct PlaceholderName {
  const char16_t *name;
  Placeholder placeholder;
};

const PlaceholderName placeholderNames[] = {
    {u"TEMP", Placeholder::temp},
    {u"PROGRAM", Placeholder::program},
    {u"PROGRAM_BASE", Placeholder::programBase},
    {u"PROGRAM_DIR", Placeholder::programDir},
    {u"PID", Placeholder::pid},
    {u"HOME", Placeholder::home},
    {u"CACHE_DIR", Placeholder::cacheDir},
    {u"COMPANY", Placeholder::company},
    {u"PRODUCT", Placeholder::product},
    {u"VERSION", Placeholder::version},
    {u"FILE_VERSION", Placeholder::fileVersion},
    {u"PRODUCT_VERSION", Placeholder::productVersion},
    {u"RANDOM", Placeholder::random},
    {u"TIME_US", Placeholder::timeMicroseconds},
    {u"TIME", Placeholder::time},
};

// The output being written: the caller's buffer, its capacity and the length of the text so far.
// The text is kept zero-terminated after every step, so a false result leaves a usable partial text.
struct Output {
  char16_t *text;
  uint64_t capacity;
  uint64_t length;
};

char16_t foldAsciiCase(char16_t unit) {
  return unit >= u'a' && unit <= u'z' ? static_cast<char16_t>(unit - u'a' + u'A') : unit;
}

bool namesEqualIgnoringAsciiCase(const char16_t *a, const char16_t *b) {
  uint64_t i = 0;
  while (a[i] != 0 && foldAsciiCase(a[i]) == foldAsciiCase(b[i])) ++i;
  return a[i] == 0 && b[i] == 0;
}

Placeholder findPlaceholder(const char16_t *name) {
  for (const PlaceholderName &entry : placeholderNames) {
    if (namesEqualIgnoringAsciiCase(name, entry.name)) return entry.placeholder;
  }
  return Placeholder::unknown;
}

uint64_t roomOf(const Output &output) { return output.capacity - output.length; }

// What a system call may be told about the room: a 32-bit count, never more than there is.
uint32_t roomForSystemCall(const Output &output) {
  const uint64_t room = roomOf(output);
  return room > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(room);
}

// Copies a value unit by unit; a value that does not fit ends the run, it is never cut short.
void appendCopiedValue(Output &output, const char16_t *value) {
  for (const char16_t *unit = value; *unit != 0; ++unit) {
    if (roomOf(output) < 2) abnormalEnd();
    output.text[output.length++] = *unit;
  }
  output.text[output.length] = 0;
}

// Takes over what a system call wrote in place at the end of the output. The walk stops short of
// the capacity even when the call left no terminator, so the text stays within the buffer.
void takeValueWrittenInPlace(Output &output) {
  while (output.length + 1 < output.capacity && output.text[output.length] != 0) ++output.length;
  output.text[output.length] = 0;
}

void trimTrailingSeparators(Output &output) {
  while (output.length > 0 && output.text[output.length - 1] == pathSeparator) {
    output.text[--output.length] = 0;
  }
}

void appendRunSharedValue(Output &output, RunSharedValue which) {
  char16_t *value = getRunSharedValue(which);
  appendCopiedValue(output, value);
  free(value);
}

bool appendProgramPath(Output &output) {
  const uint32_t written = moduleFilePath(output.text + output.length, roomForSystemCall(output));
  takeValueWrittenInPlace(output);
  return written != 0;
}

// PROGRAM_BASE and PROGRAM_DIR start from exactly what {PROGRAM} gives at this point of the output.
bool appendNestedProgramPath(Output &output, uint64_t *pathStart) {
  *pathStart = output.length;
  if (!expandPathSpec(output.text + output.length, u"{PROGRAM}", roomOf(output))) return false;
  takeValueWrittenInPlace(output);
  return true;
}

bool endsWithExeIgnoringAsciiCase(const char16_t *path, uint64_t length) {
  if (length <= 3) return false;
  return namesEqualIgnoringAsciiCase(path + length - 4, u".EXE");
}

void cutOutputAt(Output &output, uint64_t length) {
  output.length = length;
  output.text[length] = 0;
}

bool appendPlaceholderValue(Output &output, Placeholder placeholder) {
  uint64_t pathStart = 0;
  switch (placeholder) {
    case Placeholder::temp:
      // The result is not examined: whatever the call leaves is the value, nothing included.
      tempFolderPath(output.text + output.length, roomForSystemCall(output));
      takeValueWrittenInPlace(output);
      trimTrailingSeparators(output);
      return true;
    case Placeholder::program:
      return appendProgramPath(output);
    case Placeholder::programBase:
      if (!appendNestedProgramPath(output, &pathStart)) return false;
      if (endsWithExeIgnoringAsciiCase(output.text + pathStart, output.length - pathStart)) {
        cutOutputAt(output, output.length - 4);
      }
      return true;
    case Placeholder::programDir:
      if (!appendNestedProgramPath(output, &pathStart)) return false;
      for (uint64_t i = output.length; i > pathStart; --i) {
        if (output.text[i - 1] == pathSeparator) {
          cutOutputAt(output, i - 1);
          break;
        }
      }
      return true;
    case Placeholder::home:
    case Placeholder::cacheDir: {
      const int folder = placeholder == Placeholder::home ? shellFolderProfile : shellFolderLocalAppData;
      if (!appendFolderPath(output.text + output.length, folder, roomOf(output))) return false;
      takeValueWrittenInPlace(output);
      trimTrailingSeparators(output);
      return true;
    }
    case Placeholder::company: appendCopiedValue(output, buildCompany); return true;
    case Placeholder::product: appendCopiedValue(output, buildProduct); return true;
    case Placeholder::version:
    case Placeholder::fileVersion:
    case Placeholder::productVersion: appendCopiedValue(output, buildVersion); return true;
    case Placeholder::pid: appendRunSharedValue(output, RunSharedValue::pid); return true;
    case Placeholder::random: appendRunSharedValue(output, RunSharedValue::random); return true;
    case Placeholder::timeMicroseconds:
      appendRunSharedValue(output, RunSharedValue::timeMicroseconds);
      return true;
    case Placeholder::time: appendRunSharedValue(output, RunSharedValue::time); return true;
    case Placeholder::unknown: break;
  }
  return false;
}

}  // namespace

bool expandPathSpec(char16_t *output, const char16_t *spec, uint64_t capacity) {
  // Not even the empty text fits: there is nothing sound to write.
  if (capacity == 0) return false;
  Output out{output, capacity, 0};
  output[0] = 0;

  char16_t name[placeholderNameCapacity];
  uint64_t nameLength = 0;
  bool placeholderOpen = false;
  bool nameTooLong = false;

  for (const char16_t *unit = spec; *unit != 0; ++unit) {
    if (*unit == u'{') {
      // A second "{" drops the name collected so far and starts again.
      placeholderOpen = true;
      nameLength = 0;
      nameTooLong = false;
    } else if (*unit == u'}') {
      // A "}" that closes nothing would otherwise vanish silently from the path.
      if (!placeholderOpen || nameTooLong) return false;
      name[nameLength] = 0;
      if (!appendPlaceholderValue(out, findPlaceholder(name))) return false;
      placeholderOpen = false;
    } else if (placeholderOpen) {
      if (nameLength + 1 < placeholderNameCapacity) {
        name[nameLength++] = *unit;
      } else {
        nameTooLong = true;
      }
    } else {
      if (roomOf(out) < 2) return false;
      output[out.length++] = *unit;
      output[out.length] = 0;
    }
  }
  // A placeholder still open here is dropped with its name; the text before its "{" stands.
  return true;
}

bool targetSpecEndsWithVersion(const char16_t *spec) {
  if (spec == nullptr) return false;
  const auto isSeparator = [](char16_t unit) { return unit == pathSeparator || unit == u'/'; };
  const char16_t *end = spec;
  while (*end != 0) ++end;
  while (end > spec && isSeparator(end[-1])) --end;
  const char16_t *start = end;
  while (start > spec && !isSeparator(start[-1])) --start;
  // A second opening brace starts the placeholder afresh, as in the expansion.
  const char16_t *name = nullptr;
  for (const char16_t *unit = start; unit < end; ++unit) {
    if (*unit == u'{') {
      name = unit + 1;
    } else if (*unit == u'}' && name != nullptr) {
      char16_t held[placeholderNameCapacity];
      const uint64_t length = static_cast<uint64_t>(unit - name);
      if (length < placeholderNameCapacity) {
        for (uint64_t i = 0; i < length; ++i) held[i] = name[i];
        held[length] = 0;
        const Placeholder placeholder = findPlaceholder(held);
        if (placeholder == Placeholder::version || placeholder == Placeholder::fileVersion ||
            placeholder == Placeholder::productVersion) {
          return true;
        }
      }
      name = nullptr;
    }
  }
  return false;
}

bool appendFolderPath(char16_t *buffer, int folderId, uint64_t capacity) {
  char16_t folder[shellFolderCapacity];
  if (!shellFolderPath(folderId, folder)) return false;
  folder[shellFolderCapacity - 1] = 0;

  uint64_t end = 0;
  while (end < capacity && buffer[end] != 0) ++end;
  if (end >= capacity) abnormalEnd();
  for (const char16_t *unit = folder; *unit != 0; ++unit) {
    if (end + 2 > capacity) abnormalEnd();
    buffer[end++] = *unit;
  }
  buffer[end] = 0;
  return true;
}
