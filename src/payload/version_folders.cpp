#include "payload/version_folders.h"

#include "common/run_paths.h"
#include "data/build_data.h"
#include "payload/target_folder.h"
#include "payload/temporary_names.h"
#include "platform/platform.h"

static bool isSeparator(char16_t unit) { return unit == pathSeparator || unit == u'/'; }

static char16_t upperCase(char16_t unit) { return unit >= u'a' && unit <= u'z' ? unit - u'a' + u'A' : unit; }

// True when the units [start, end) spell word in any case.
static bool spells(const char16_t *start, const char16_t *end, const char16_t *word) {
  for (; start < end && *word != 0; ++start, ++word) {
    if (upperCase(*start) != *word) return false;
  }
  return start == end && *word == 0;
}

bool targetSpecEndsWithVersion(const char16_t *spec) {
  if (spec == nullptr) return false;
  const char16_t *end = spec;
  while (*end != 0) ++end;
  while (end > spec && isSeparator(end[-1])) --end;
  const char16_t *start = end;
  while (start > spec && !isSeparator(start[-1])) --start;
  // Read as the expansion reads it: a second opening brace starts the placeholder afresh.
  const char16_t *name = nullptr;
  for (const char16_t *unit = start; unit < end; ++unit) {
    if (*unit == u'{') {
      name = unit + 1;
    } else if (*unit == u'}' && name != nullptr) {
      if (spells(name, unit, u"VERSION") || spells(name, unit, u"FILE_VERSION") ||
          spells(name, unit, u"PRODUCT_VERSION")) {
        return true;
      }
      name = nullptr;
    }
  }
  return false;
}

// The mark's content: the company and the product, each on a line, as UTF-16 after a byte order mark.
static constexpr uint32_t markCapacity = 2 * 32768 + 3;
alignas(memoryPageBytes) static char16_t markContent[markCapacity];

static uint32_t composeMark() {
  uint32_t length = 0;
  markContent[length++] = 0xFEFF;
  const char16_t *texts[] = {buildCompany, buildProduct};
  for (const char16_t *text : texts) {
    for (const char16_t *unit = text; unit != nullptr && *unit != 0 && length < markCapacity - 1; ++unit) {
      markContent[length++] = *unit;
    }
    markContent[length++] = u'\n';
  }
  return length * static_cast<uint32_t>(sizeof(char16_t));
}

static bool holdsVersions() { return targetSpecEndsWithVersion(builtInTargetSpec); }

static bool markHeld = false;

// A folder taken away again and again is left to the unpacking: at worst the start is unmarked.
static constexpr int holdAttemptsMax = 8;

void holdTargetVersion() {
  if (!holdsVersions()) return;
  for (int attempt = 0; attempt < holdAttemptsMax && isTargetDirectoryAnchored(); ++attempt) {
    const MarkHold hold = holdFolderMark(targetDirectory, versionMarkName);
    markHeld = hold == MarkHold::held;
    if (hold != MarkHold::moved) return;
    forgetTargetDirectoryTrust();
    trustTargetDirectory();
  }
}

void markTargetVersion() {
  if (!holdsVersions() || markHeld || !isTargetDirectoryAnchored()) return;
  const uint32_t length = composeMark();
  markHeld = createFolderMark(targetDirectory, versionMarkName, markContent, length) == MarkHold::held;
}

static ThreadHandle removal = nullptr;

static void removeOldVersions(void *) {
  const uint32_t length = composeMark();
  removeMarkedSiblings(targetDirectory, versionMarkName, markContent, length);
}

bool hasOldVersionsToRemove() { return buildCleansOldVersions && holdsVersions() && markHeld; }

void startOldVersionRemoval() { removal = startThread(removeOldVersions, nullptr); }

void finishOldVersionRemoval() {
  if (removal == nullptr) return;
  joinThread(removal);
  removal = nullptr;
}
