#include "payload/version_folders.h"

#include "common/run_paths.h"
#include "data/build_data.h"
#include "pathspec/expand.h"
#include "payload/target_folder.h"
#include "payload/temporary_names.h"
#include "platform/platform.h"

// The mark's content: the company and the product, each on a line, as UTF-16 after a byte order mark.
static constexpr uint32_t markCapacity = 2 * 32768 + 3;
alignas(pageBufferAlignment) static char16_t markContent[markCapacity];

// Returns bytes, not units: company "A" and product "B" give five units with the byte order mark
// and two line feeds, so 10.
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
    const MarkHold hold = holdFolderMark(targetAnchor, versionMarkName);
    markHeld = hold == MarkHold::held;
    if (hold != MarkHold::moved) return;
    forgetTargetDirectoryTrust();
    trustTargetDirectory();
  }
}

void markTargetVersion() {
  if (!holdsVersions() || markHeld || !isTargetDirectoryAnchored()) return;
  const uint32_t length = composeMark();
  markHeld = createFolderMark(targetAnchor, versionMarkName, markContent, length) == MarkHold::held;
}

static ThreadHandle removal = nullptr;

static void removeOldVersions(void *) {
  const uint32_t length = composeMark();
  removeMarkedSiblings(targetAnchor, versionMarkName, markContent, length);
}

bool hasOldVersionsToRemove() { return buildCleansOldVersions && holdsVersions() && markHeld; }

void startOldVersionRemoval() { removal = startThread(removeOldVersions, nullptr); }

// Clearing the handle after the join makes a second call do nothing.
void finishOldVersionRemoval() {
  if (removal == nullptr) return;
  joinThread(removal);
  removal = nullptr;
}
