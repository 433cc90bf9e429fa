#include "launcher/main_sequence.h"

#include "child/child_process.h"
#include "data/build_data.h"
#include "common/environment.h"
#include "common/fatal.h"
#include "common/text.h"
#include "pathspec/expand.h"
#include "payload/extract.h"
#include "payload/parallel_extract.h"
#include "payload/payload_stream.h"
#include "payload/target_folder.h"
#include "payload/target_lock.h"
#include "payload/unpack_progress.h"
#include "payload/version_folders.h"
#include "payload/warm_start.h"
#include "platform/platform.h"

void resolveTargetDirectory() {
  alignas(pageBufferAlignment) static char16_t fullPath[pathCapacity];
  const uint32_t length = fullPathOf(targetDirectory, fullPath, pathCapacity);
  if (length == 0 || length >= pathCapacity) abnormalEnd();
  copyText(targetDirectory, pathCapacity, fullPath);
}

// Publishes this launcher's process id, so a {PID} placeholder and the child both see it.
static void setParentProcessVariable() {
  char16_t wideId[16] = {0};
  appendDecimal(wideId, 16, currentProcessId());
  setEnvValue("ORVIKA_ONEFILE_PARENT", wideId);
}

uint32_t runMainSequence() {
  removeCurrentDirectoryFromDllSearch();
  // Values inherited from a parent launcher must never be reused by this run.
  clearEnvValue("ORVIKA_ONEFILE_START");
  clearEnvValue("ORVIKA_ONEFILE_TIME_US");
  clearEnvValue("ORVIKA_ONEFILE_RANDOM");
  setParentProcessVariable();

  const bool expanded = expandPathSpec(targetDirectory, builtInTargetSpec, pathCapacity);
  resolveTargetDirectory();
  if (!expanded) fatalExpandError(builtInTargetSpec);

  if (!registerConsoleControlHandler(consoleControlHandler)) {
    fatalMessage("Error, failed to register signal handler.");
  }

  // Nothing is measured in a folder another user could have filled, nor below one another user
  // could swap: the whole way to the folder is checked, and the folder anchored.
  trustTargetDirectory();
  reachTestPoint(TestPoint::targetChecked);
  // A version folder counts as in use from before anything in it is measured until the last of
  // this launcher, its child and a program it becomes has ended.
  holdTargetVersion();
  // When every file is already in place, the block is not decompressed at all, and no lock is
  // needed: files are only ever replaced whole, so a file measured in place is complete. Only
  // such a start may become its child in place; one that writes waits for its child. A folder
  // that is not anchored yet (missing) is never a warm start.
  if (isTargetDirectoryAnchored() && checkFilesInPlace()) return runChildInPlace();
  // From here the start may last: counted (and shown) from before the lock's wait to the end.
  beginUnpackProgress(attachedContentSize());
  // One unpacker at a time per folder: a launcher started meanwhile waits, then finds every file
  // right. Released before the child starts, so a running application never holds it.
  lockTargetDirectory();
  // A folder that another launcher made while this one waited for its lock is checked now, so
  // that what the holder wrote is measured in place rather than written again.
  if (!isTargetDirectoryAnchored()) trustTargetDirectory();
  // A block whose table lists its frames is decoded on several threads; any other is read in order.
  if (!extractEntriesInParallel()) {
    openPayloadStream();
    extractEntries();
    closePayloadStream();
  }
  unlockTargetDirectory();
  endUnpackProgress();
  markTargetVersion();
  // A start that wrote files takes the old versions away while its child runs, never before.
  if (hasOldVersionsToRemove()) runAfterChildStarts(startOldVersionRemoval);
  const uint32_t status = runChild();
  finishOldVersionRemoval();
  return status;
}
