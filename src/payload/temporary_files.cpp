#include "payload/temporary_files.h"

#include "common/text.h"
#include "payload/path_set.h"
#include "payload/temporary_names.h"
#include "platform/platform.h"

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
  appendDecimal(out, temporaryPathCapacity, currentProcessId());
}

void composeTemporaryPath(const char16_t *path, char16_t *out) {
  // One temporary per process and folder is enough for a launcher that writes one file at a time.
  composeTemporaryStem(path, out);
  appendText(out, temporaryPathCapacity, temporarySuffix);
}

void composeNumberedTemporaryPath(const char16_t *path, uint32_t number, char16_t *out) {
  composeTemporaryStem(path, out);
  appendUnit(out, temporaryPathCapacity, u'.');
  appendDecimal(out, temporaryPathCapacity, number);
  appendText(out, temporaryPathCapacity, temporarySuffix);
}

// A temporary is a leftover once its writer is gone. An id of this very process names an earlier
// process that had the same id (a launcher writes its own temporary only after the sweep). A
// recycled id makes a dead writer look alive; that merely leaves its file for a later sweep.
static bool isLeftover(const char16_t *name) {
  uint64_t writer = 0;
  if (!readTemporaryName(name, &writer)) return false;
  if (writer > UINT32_MAX || writer == currentProcessId()) return true;
  return !isProcessRunning(static_cast<uint32_t>(writer));
}

alignas(pageBufferAlignment) static char16_t sweptPath[pathCapacity];
// The folders swept in this run. A folder is swept once, before this launcher writes its own
// temporaries there, so a sweep never meets a temporary of this run, however many folders the
// block has.
static PathSet sweptFolders;

void removeLeftoverTemporariesBeside(const char16_t *path) {
  copyText(sweptPath, pathCapacity, path);
  uint64_t cut = textLength(sweptPath);
  while (cut > 0 && sweptPath[cut - 1] != pathSeparator) --cut;
  if (cut == 0) return;
  sweptPath[cut - 1] = 0;
  // A folder that cannot be remembered is left unswept: swept again later, it could lose a
  // temporary of this run; unswept, a leftover merely waits for the next run.
  if (pathSetContains(sweptFolders, sweptPath) || !addToPathSet(sweptFolders, sweptPath)) return;
  // Only this one folder: a folder below it may be another launcher's target, whose temporaries
  // are that launcher's business.
  DirectoryListing listing = openDirectoryListing(targetAnchor, sweptPath);
  if (listing == nullptr) return;
  sweptPath[cut - 1] = pathSeparator;
  char16_t *name = sweptPath + cut;
  const uint32_t room = static_cast<uint32_t>(pathCapacity - cut);
  bool isDirectory = false;
  while (readDirectoryListing(listing, name, room, &isDirectory)) {
    // A file that cannot be deleted now (still held open somewhere) is tried again next time.
    if (!isDirectory && isLeftover(name)) removeFile(targetAnchor, sweptPath);
  }
  closeDirectoryListing(listing);
}
