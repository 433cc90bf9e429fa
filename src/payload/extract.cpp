#include "payload/extract.h"

#include "common/crc32.h"
#include "common/fatal.h"
#include "common/little_endian.h"
#include "common/run_paths.h"
#include "common/text.h"
#include "data/build_data.h"
#include "payload/directories.h"
#include "payload/symbolic_links.h"
#include "payload/payload_stream.h"
#include "payload/safe_entry_names.h"
#include "payload/table_of_contents.h"
#include "payload/target_folder.h"
#include "payload/target_lock.h"
#include "payload/target_paths.h"
#include "payload/temporary_files.h"
#include "payload/unpack_progress.h"
#include "platform/platform.h"

alignas(pageBufferAlignment) static char16_t entryName[entryNameCapacity];
alignas(pageBufferAlignment) static char16_t entryPath[pathCapacity];
alignas(pageBufferAlignment) static char16_t temporaryPath[temporaryPathCapacity];
// True while the current file is written under its real name (no temporary name could be had).
static bool writingInPlace;
alignas(pageBufferAlignment) static unsigned char contentChunk[contentChunkSize];
// The image's table, which every record must agree with; count 0 when the image has none.
static TableOfContents recordTable;
alignas(pageBufferAlignment) static char16_t tableEntryName[entryNameCapacity];
static char16_t linkText[linkTextCapacity];

// Reads one little-endian UTF-16 unit of the stream.
static char16_t readNameUnit() {
  unsigned char bytes[2];
  readPayload(bytes, 2);
  return static_cast<char16_t>(bytes[0] | (bytes[1] << 8));
}

// Reads the next name into entryName; false for the end record (an empty name).
static bool readEntryName() {
  entryName[0] = readNameUnit();
  if (entryName[0] == 0) return false;
  uint32_t length = 1;
  for (;;) {
    // A name that does not end within its buffer is a damaged stream, never an overrun.
    if (length == entryNameCapacity) fatalDecodeError();
    entryName[length] = readNameUnit();
    if (entryName[length] == 0) return true;
    ++length;
  }
}

// entryPath = targetDirectory, separator, entryName. A path that does not fit ends the run at once.
static void composeEntryPath() {
  if (!composeTargetPath(entryPath, entryName)) abnormalEnd();
}

static uint64_t readLittleEndian(unsigned width) {
  unsigned char bytes[8];
  readPayload(bytes, width);
  return littleEndianAt(bytes, width);
}

// Reports a failed write, taking the unfinished file away first (the system error is kept for the
// message): nothing of it was ever under the real name.
[[noreturn]] static void failWrite(FileHandle output) {
  const uint32_t error = lastSystemError();
  closeFile(output);
  if (!writingInPlace) removeFile(targetAnchor, temporaryPath);
  fatalUnpackErrorWithCode(error);
}

// Opens the image's table for the records to agree with. A table that is there but does not
// belong to the block is damage, never a reason to read the block without it.
static void openRecordTable() {
  recordTable.count = 0;
  if (attachedTableLength == 0) return;
  if (!openTableOfContents(attachedTableOfContents, attachedTableLength, attachedDataBlock, attachedDataLength,
                           &recordTable)) {
    fatalDecodeError();
  }
}

// Ends the run unless record index (its name in entryName) is what the table lists at index:
// where the stream and the table disagree, one of them is damaged.
static void checkRecordAgainstTable(uint32_t index, uint64_t size, uint32_t crc, bool link) {
  if (recordTable.count == 0) return;
  if (index >= recordTable.count) fatalDecodeError();
  uint64_t listedSize = 0;
  uint32_t listedCrc = 0;
  readTableEntry(recordTable, index, tableEntryName, &listedSize, &listedCrc);
  if (listedSize != size || listedCrc != crc || !textsEqual(tableEntryName, entryName)) fatalDecodeError();
  if (isTableEntryLink(recordTable, index) != link) fatalDecodeError();
}

// True when the entry at entryPath is not in place, its folders then made. On a first start the
// folder's lock is taken once the folder exists; another launcher may have placed the entry while
// this one waited for it, so it is measured again.
static bool entryNeedsWriting(uint64_t size, uint32_t crc, bool link) {
  if (existingEntryMatches(entryPath, size, crc, link)) return false;
  createTrustedTargetDirectory();
  createParentDirectories(entryPath);
  return !lockCreatedTargetDirectory() || !existingEntryMatches(entryPath, size, crc, link);
}

// Takes a link's record after its head: its text is read and checked whatever lies on disk, and
// the link is made when the one in its place (if any) holds another text or is no link at all.
static void extractLink(uint64_t size, uint32_t crc) {
  // The size was checked against the marker's bounds: the text fits one chunk.
  readPayload(contentChunk, static_cast<uint32_t>(size));
  addUnpackProgress(size);
  if (!crcMatchesStored(updateCrc32(0, contentChunk, static_cast<size_t>(size)), crc)) fatalDecodeError();
  // A damaged or hand-made block must not make a link that leads out of the folder.
  if (!decodeLinkText(entryName, contentChunk, size, linkText)) fatalDecodeError();
  if (!entryNeedsWriting(size, crc, true)) return;
  removeLeftoverTemporariesBeside(entryPath);
  composeTemporaryPath(entryPath, temporaryPath);
  if (!placeLink(entryPath, temporaryPath, linkText)) fatalWriteOpenError(entryPath);
}

// Takes a written and closed file whose content had this CRC-32: when it is not the record's,
// the file is removed, whatever name it was written under, and the run ends.
static void checkWrittenFile(uint32_t crc, uint32_t contentCrc) {
  if (crcMatchesStored(crc, contentCrc)) return;
  removeFile(targetAnchor, writingInPlace ? entryPath : temporaryPath);
  fatalDecodeError();
}

void extractEntries() {
  openRecordTable();
  uint32_t index = 0;
  for (; readEntryName(); ++index) {
    // A name that would leave the target folder is a damaged block: nothing is written for it.
    if (!isSafeEntryName(entryName)) fatalDecodeError();
    composeEntryPath();
    if (childProgramPath[0] == 0) copyText(childProgramPath, pathCapacity, entryPath);
    const uint64_t sizeField = readLittleEndian(8);
    const bool link = (sizeField & linkRecordMarker) != 0;
    const uint64_t contentSize = sizeField & ~linkRecordMarker;
    const uint32_t contentCrc = static_cast<uint32_t>(readLittleEndian(4));
    if (link && !isLinkTextSize(contentSize)) fatalDecodeError();
    // Before anything of the record is written or measured.
    checkRecordAgainstTable(index, contentSize, contentCrc, link);
    if (link) {
      extractLink(contentSize, contentCrc);
      continue;
    }

    FileHandle output = nullptr;
    const bool differs = entryNeedsWriting(contentSize, contentCrc, false);
    if (differs) {
      removeLeftoverTemporariesBeside(entryPath);
      // A file that differs is written beside its old self and replaces it only when complete:
      // a reader of the old file (a running child, a measuring launcher) never sees a cut one.
      composeTemporaryPath(entryPath, temporaryPath);
      output = createOutputFile(targetAnchor, temporaryPath);
      // A temporary name the system will not take (the folder's path at the system's length limit,
      // a folder that accepts no new names) leaves the file written in place, as it always was.
      writingInPlace = output == nullptr;
      if (writingInPlace) output = createOutputFile(targetAnchor, entryPath);
      if (output == nullptr) fatalWriteOpenError(entryPath);
    }
    // An unchanged file's content is still read past: the stream cannot skip. What is written is
    // measured as it goes, so a file is checked without being read again.
    uint64_t remaining = contentSize;
    uint32_t writtenCrc = 0;
    while (remaining > 0) {
      const uint32_t chunk = remaining > contentChunkSize ? contentChunkSize : static_cast<uint32_t>(remaining);
      readPayload(contentChunk, chunk);
      if (output != nullptr) {
        if (!writeToFile(output, contentChunk, chunk)) failWrite(output);
        writtenCrc = updateCrc32(writtenCrc, contentChunk, chunk);
      }
      // A file found in place counts as it is read past: it is as much of the way done.
      addUnpackProgress(chunk);
      remaining -= chunk;
    }
    if (output != nullptr) {
      closeFile(output);
      checkWrittenFile(writtenCrc, contentCrc);
      // Refused when the old file is held (a running program on Windows) or is a folder.
      if (!writingInPlace && !replaceFile(targetAnchor, temporaryPath, entryPath)) {
        removeFile(targetAnchor, temporaryPath);
        fatalWriteOpenError(entryPath);
      }
    }
  }
  // The end record comes exactly after the table's last entry.
  if (recordTable.count != 0 && index != recordTable.count) fatalDecodeError();
}
