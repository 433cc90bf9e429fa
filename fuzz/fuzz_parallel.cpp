// Fuzz target for unpacking in frames over the in-memory file layer. The input is a 32-bit
// little-endian table length, the table of contents, then the block (the magic and its frames).
// The block is unpacked into /t as a first start would, then again over what it left, as the next
// start would. An independent decode of each frame predicts every file: a run that succeeds has
// written each file (of a name no other entry has) with exactly the bytes its frames hold and its
// stored CRC-32, and the next start writes nothing; a run that fails leaves no temporary and no
// open file; a table the unpacking turns down (no frames, a path too long) leaves nothing written.
#include <cstdint>
#include <cstring>
#include <map>
#include <vector>
#include <zlib.h>
#include <zstd.h>

#include "harness.h"
#include "common/run_paths.h"
#include "payload/directories.h"
#include "payload/extract.h"
#include "payload/parallel_extract.h"
#include "payload/table_of_contents.h"
#include "payload/target_folder.h"
#include "payload/temporary_names.h"

namespace {

const std::u16string target = u"/t";

struct Outcome {
  bool taken;  // extractEntriesInParallelOver did not turn the table down
  Failure failure;
};

Outcome unpackOnce(const std::vector<unsigned char> &table, const std::vector<unsigned char> &block) {
  forgetDirectoryMemo();
  childProgramPath[0] = 0;
  memset(targetDirectory, 0, sizeof targetDirectory);
  target.copy(targetDirectory, target.size());
  startFileRun();
  Outcome outcome{false, Failure::none};
  lastFailure = Failure::none;
  failureArmed = true;
  if (setjmp(failureReturn) == 0) {
    forgetTargetDirectoryTrust();
    trustTargetDirectory();
    outcome.taken = extractEntriesInParallelOver(table.data(), table.size(), block.data(), block.size());
    failureArmed = false;
  }
  outcome.failure = lastFailure;
  if (outcome.failure != Failure::none) {
    // A launcher ends right after the report and leaves the run's records to the process's end;
    // the next input needs them back.
    releaseFailedParallelRun();
  }
  if (openHandleCount() != 0) harnessViolation("a file is left open");
  if (outstandingDecoderBlocks() != 0) harnessViolation("a decoder's buffers were not released");
  return outcome;
}

bool wroteAnything() {
  for (const FileEvent &event : fileEvents) {
    if (event.kind == FileEventKind::createOutput || event.kind == FileEventKind::write ||
        event.kind == FileEventKind::replace || event.kind == FileEventKind::createDirectory) {
      return true;
    }
  }
  return false;
}

void checkNoTemporaryLeft() {
  for (const std::u16string &key : memoryFileKeys()) {
    const size_t slash = key.rfind(u'/');
    const std::u16string leaf = slash == std::u16string::npos ? key : key.substr(slash + 1);
    if (isTemporaryName(leaf.c_str())) harnessViolation("a temporary was left behind");
  }
}

// The entry stream as the frames hold it, each frame decoded alone; known[i] is false for the
// bytes of a frame that does not decode to exactly its declared size.
void decodeStream(const TableOfContents &table, const std::vector<unsigned char> &block,
                  std::vector<unsigned char> *stream, std::vector<bool> *known) {
  for (uint32_t i = 0; i < table.frameCount; ++i) {
    TableFrame frame{};
    readTableFrame(table, i, &frame);
    const size_t at = stream->size();
    stream->resize(at + frame.contentSize);
    bool decoded = false;
    if (frame.blockOffset + frame.blockLength <= block.size()) {
      const size_t got = ZSTD_decompress(stream->data() + at, frame.contentSize, block.data() + frame.blockOffset,
                                         frame.blockLength);
      decoded = !ZSTD_isError(got) && got == frame.contentSize;
    }
    known->resize(stream->size(), decoded);
  }
}

// Returns true when no two entries share a file (the next start then finds every file in place).
bool checkWrittenFiles(const TableOfContents &table, const std::vector<unsigned char> &block) {
  std::vector<unsigned char> stream;
  std::vector<bool> known;
  decodeStream(table, block, &stream, &known);
  struct Expected {
    uint64_t offset;
    uint64_t size;
    uint32_t crc;
    unsigned entries;
  };
  std::map<std::u16string, Expected> files;
  uint64_t offset = 0;
  for (uint32_t i = 0; i < table.count; ++i) {
    char16_t name[entryNameCapacity];
    uint64_t size = 0;
    uint32_t crc = 0;
    readTableEntry(table, i, name, &size, &crc);
    std::u16string path = target + u"/" + name;
    for (char16_t &unit : path) {
      if (unit == u'\\') unit = u'/';
    }
    uint32_t units = 0;
    while (name[units] != 0) ++units;
    const uint64_t contentOffset = offset + recordStreamLength(units, 0);
    offset = contentOffset + size;
    std::u16string key;
    // A stored CRC-32 of 0 is what a missing file measures: such an entry is never written, and
    // another entry of its name promises nothing either.
    if (crc == 0) {
      if (resolveMemoryPath(path, &key)) files[key].entries += 2;
      continue;
    }
    if (!resolveMemoryPath(path, &key)) harnessViolation("an entry's folders are missing after a run that succeeded");
    Expected &expected = files[key];
    expected = Expected{contentOffset, size, crc, expected.entries + 1};
  }
  bool unique = true;
  for (const auto &[key, expected] : files) {
    // Which of the entries of one name is left is not promised.
    if (expected.entries > 1) unique = false;
    if (expected.entries > 1) continue;
    const std::vector<unsigned char> *content = memoryFileContent(key);
    if (content == nullptr) harnessViolation("an entry's file is missing after a run that succeeded");  // which of the entries of one name is left is not promised
    if (content->size() != expected.size) harnessViolation("a file of the wrong size");
    if (expected.offset + expected.size > stream.size()) harnessViolation("a file past the frames' content");
    for (uint64_t at = expected.offset; at < expected.offset + expected.size; ++at) {
      if (!known[at]) harnessViolation("a file written from a frame that does not decode");
    }
    if (expected.size != 0 && memcmp(content->data(), stream.data() + expected.offset, expected.size) != 0) {
      harnessViolation("a file's bytes are not its frames'");
    }
    // The launcher measures a CRC-32 of 0 as 1, keeping 0 for no file.
    uint32_t crc = static_cast<uint32_t>(crc32(0, content->data(), static_cast<uInt>(content->size())));
    if (crc == 0) crc = 1;
    if (crc != expected.crc) harnessViolation("a file placed whose CRC-32 is not its stored one");
  }
  return unique;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  std::vector<unsigned char> table, block;
  if (!splitTableAndBlock(data, size, &table, &block)) return 0;
  handlesOpenAcrossReplace = true;
  resetMemoryFiles();

  const Outcome first = unpackOnce(table, block);
  if (!first.taken && first.failure == Failure::none) {
    if (wroteAnything()) harnessViolation("a table turned down, and something written all the same");
  } else if (first.failure != Failure::none) {
    if (first.failure != Failure::decode && first.failure != Failure::writeOpen && first.failure != Failure::unpack &&
        first.failure != Failure::memory && first.failure != Failure::abnormal) {
      harnessViolation("the unpacking ended with a reporter of another part");
    }
    checkNoTemporaryLeft();
  } else {
    checkNoTemporaryLeft();
    TableOfContents opened{};
    if (!openTableOfContents(table.data(), table.size(), block.data(), block.size(), &opened)) {
      harnessViolation("a table the reader refuses was unpacked");
    }
    const bool unique = checkWrittenFiles(opened, block);
    const Outcome second = unpackOnce(table, block);
    if (!second.taken || second.failure != Failure::none) harnessViolation("the next start over the files failed");
    for (const FileEvent &event : fileEvents) {
      if (unique && event.kind == FileEventKind::createOutput) {
        harnessViolation("the next start wrote a file already in place");
      }
    }
  }
  resetMemoryFiles();
  return 0;
}
