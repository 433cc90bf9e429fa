#include "payload/extract.h"

#include <zlib.h>

#include "common/fatal.h"
#include "common/run_paths.h"
#include "common/text.h"
#include "payload/directories.h"
#include "payload/payload_stream.h"
#include "platform/platform.h"

static char16_t entryName[entryNameCapacity];
static char16_t entryPath[pathCapacity];
static unsigned char contentChunk[contentChunkSize];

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

// entryPath = targetDirectory, separator, entryName; the block's backslashes become the system's
// separator. A path that does not fit ends the run at once.
static void composeEntryPath() {
  copyText(entryPath, pathCapacity, targetDirectory);
  uint64_t end = textLength(entryPath);
  if (end + 2 > pathCapacity) abnormalEnd();
  entryPath[end++] = pathSeparator;
  for (uint32_t i = 0; entryName[i] != 0; ++i) {
    if (end + 2 > pathCapacity) abnormalEnd();
    entryPath[end++] = entryName[i] == u'\\' ? pathSeparator : entryName[i];
  }
  entryPath[end] = 0;
}

static uint64_t readLittleEndian(unsigned width) {
  unsigned char bytes[8];
  readPayload(bytes, width);
  uint64_t value = 0;
  for (unsigned i = width; i > 0; --i) value = (value << 8) | bytes[i - 1];
  return value;
}

void extractEntries() {
  while (readEntryName()) {
    composeEntryPath();
    if (childProgramPath[0] == 0) copyText(childProgramPath, pathCapacity, entryPath);
    const uint64_t contentSize = readLittleEndian(8);
    const uint32_t contentCrc = static_cast<uint32_t>(readLittleEndian(4));

    FileHandle output = nullptr;
    if (existingFileCrc(entryPath) != contentCrc) {
      createParentDirectories(entryPath);
      output = createOutputFile(entryPath);
      if (output == nullptr) fatalWriteOpenError(entryPath);
    }
    // An unchanged file's content is still read past: the stream cannot skip.
    uint64_t remaining = contentSize;
    while (remaining > 0) {
      const uint32_t chunk = remaining > contentChunkSize ? contentChunkSize : static_cast<uint32_t>(remaining);
      readPayload(contentChunk, chunk);
      if (output != nullptr && !writeToFile(output, contentChunk, chunk)) fatalUnpackError();
      remaining -= chunk;
    }
    if (output != nullptr) closeFile(output);
  }
}

uint32_t existingFileCrc(const char16_t *path) {
  FileHandle file = openExistingFileForReading(path);
  if (file == nullptr) return 0;
  // The whole size: measuring a file of 4 GiB or more over its size modulo 2^32 would take a
  // file with the right first bytes and gigabytes more of anything for unchanged.
  const uint64_t size = fileSize(file);
  if (size == fileSizeUnknown) {
    closeFile(file);
    return 0;
  }
  void *mapping = nullptr;
  const unsigned char *view = mapFileView(file, &mapping);
  if (view == nullptr) {
    closeFile(file);
    return 0;
  }
  const uint32_t crc = static_cast<uint32_t>(crc32_z(0, view, static_cast<size_t>(size)));
  unmapFileView(view, mapping);
  closeFile(file);
  // 0 is reserved for "no usable file".
  return crc == 0 ? 1 : crc;
}
