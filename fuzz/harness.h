// State shared by the fuzz targets and the fuzz-only stand-ins for the launcher's outer layers.
#pragma once

#include <csetjmp>
#include <cstdint>
#include <string>
#include <vector>

// Which reporter ended the run. The launcher's reporters never return, so the stand-ins jump back
// to the harness instead of leaving the process.
enum class Failure { none, message, systemError, header, memory, decode, unpack, launch, writeOpen, expand, abnormal };

const char *failureName(Failure failure);

extern jmp_buf failureReturn;
// Off outside a guarded call: a reporter reached then is itself a finding, never a silent jump.
extern bool failureArmed;
extern Failure lastFailure;

// Stops the process with a message: libFuzzer saves the input as a crash.
[[noreturn]] void harnessViolation(const char *what);

// Splits an input of the table targets: a 32-bit little-endian table length, the table, then the
// block. Copies of exactly their lengths, so a read past either shows under the address sanitizer;
// false when the input is too short for what it claims.
inline bool splitTableAndBlock(const uint8_t *data, size_t size, std::vector<unsigned char> *table,
                               std::vector<unsigned char> *block) {
  if (size < 4) return false;
  const uint64_t tableLength = data[0] | (data[1] << 8) | (data[2] << 16) | (uint64_t{data[3]} << 24);
  if (tableLength > size - 4) return false;
  table->assign(data + 4, data + 4 + tableLength);
  block->assign(data + 4 + tableLength, data + size);
  return true;
}

// ---- the image's block ---------------------------------------------------------------------

constexpr uint64_t attachedBlockCapacity = 4u << 20;
// The buffer the image's block (attachedDataBlock, attachedDataLength) points into.
extern unsigned char fuzzImageBlock[attachedBlockCapacity];
extern "C" const unsigned char *attachedDataBlock;
extern "C" uint64_t attachedDataLength;

// Pages handed back by releaseImagePages so far (bytes); each call is checked against the block.
extern uint64_t releasedImageBytes;
extern uint64_t releaseCalls;

// Decoder buffers not yet released (see mapped_zstd.cpp).
uint64_t outstandingDecoderBlocks();

std::string narrow(const std::u16string &text);

// ---- in-memory file layer -------------------------------------------------------------------

extern const char16_t fakeHomeFolder[];

enum class FileEventKind { openExisting, createOutput, write, closeOutput, createDirectory, replace, remove };

struct FileEvent {
  FileEventKind kind;
  std::u16string path;
  // openExisting: the CRC-32 the layer measures itself (0 for no file or an empty one).
  // createOutput / write / replace / remove: 1 on success, 0 on failure. createDirectory: 0 created,
  // 1 exists, 2 failed.
  uint32_t value = 0;
  bool present = false;                  // openExisting: a regular file is at the path
  uint64_t size = 0;                     // openExisting: its size
  uint32_t count = 0;                    // write: bytes asked
  int32_t memoCount = 0;                 // createDirectory: directory memo entries at the call
  std::vector<unsigned char> content;    // closeOutput: the file's bytes as closed
  std::u16string from;                   // replace: the file moved over path
};

// The process id the layer reports, and so the number in every temporary name of a run.
constexpr uint32_t fakeProcessId = 4242;

extern std::vector<FileEvent> fileEvents;

// Forgets every file, directory and handle; the root, the home folder's chain and the drive "C:"
// (the root's child "C:", as a drive always exists) stay.
void resetMemoryFiles();
// Forgets the events and checks that no handle is left open.
void startFileRun();
unsigned openHandleCount();
// The key the layer resolves a path to, following lookup rules of a POSIX system; false when an
// earlier component is missing or is not a directory.
bool resolveMemoryPath(const std::u16string &path, std::u16string *key);
bool memoryDirectoryExists(const std::u16string &key);
bool memoryFileExists(const std::u16string &key);
// The keys of every file, and one file's bytes (null when no file has that key).
std::vector<std::u16string> memoryFileKeys();
const std::vector<unsigned char> *memoryFileContent(const std::u16string &key);
// The sequential extraction closes each file before it places it; the unpacking in frames keeps
// the outputs of files spread over frames open meanwhile.
extern bool handlesOpenAcrossReplace;

// Frees the records and decoders a failed unpacking in frames leaves behind (parallel_release.cpp).
void releaseFailedParallelRun();
