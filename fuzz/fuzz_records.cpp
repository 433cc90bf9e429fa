// Fuzz target for record parsing and extraction. The input is the decompressed entry stream; it is
// compressed into one frame, wrapped as a block the way the build lays it out, and extracted into
// the in-memory file layer. An independent parse of the same bytes predicts every record, the
// failure that must end the run, and what each file must hold; the file layer's event log is then
// checked against it. A run that succeeds is repeated over the files it left, as a second start of
// the launcher would, so that unchanged files are left alone and changed ones rewritten.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unordered_set>
#include <vector>
#include <zlib.h>
#include <zstd.h>

#include "harness.h"
#include "common/fatal.h"
#include "common/run_paths.h"
#include "payload/directories.h"
#include "payload/extract.h"
#include "payload/safe_entry_names.h"
#include "payload/payload_stream.h"
#include "payload/table_of_contents.h"
#include "payload/target_folder.h"

namespace {

struct Record {
  std::u16string path;
  bool plainName;    // only ordinary components: its directories can always be made
  uint64_t size;
  uint32_t crc;
  size_t contentOffset;
  bool complete;     // the stream holds all of its content
  bool crcWrong;     // its content does not have its stored CRC: written, it must not stay
};

enum class Stop { end, decode, abnormal };

struct Model {
  std::vector<Record> records;  // every record whose file is looked at, the incomplete last one too
  Stop stop;
  size_t endOffset;             // just after the end record
  bool link;                    // a symbolic link's record of a sound size stops the model here
};

std::u16string targetFor(size_t size) {
  // Derived from the length so that the stream stays the whole input and a run stays reproducible.
  // The target near the path capacity only for inputs of up to 8 KiB: that is room enough for
  // names that reach the capacity, and a larger input can fill the directory memo with paths of
  // 3400 units, which the memo's linear scan compares unit by unit on every directory request
  // (minutes per input under the sanitizers, time the launcher never spends on real paths).
  if (size > 8192 && size % 5 == 4) return u"/home/u/cache/long";
  switch (size % 5) {
    case 0: return u"/t";
    case 1: return u"C:\\t";
    case 2: return u"C:";
    case 3: return u"/home/u/cache";
    default: return u"/home/u/" + std::u16string(3400, u'x');
  }
}

bool hasOnlyPlainComponents(const std::u16string &name) {
  std::u16string part;
  for (size_t i = 0; i <= name.size(); ++i) {
    if (i == name.size() || name[i] == u'/') {
      if (part.empty() || part == u"." || part == u"..") return false;
      part.clear();
    } else {
      part.push_back(name[i]);
    }
  }
  return true;
}

Model parseModel(const uint8_t *data, size_t size, const std::u16string &target) {
  Model model{};
  size_t pos = 0;
  auto take = [&](size_t count) {
    if (size - pos < count) return false;
    pos += count;
    return true;
  };
  for (;;) {
    std::u16string name;
    std::u16string rawName;  // as the block holds it, backslashes and all
    for (;;) {
      if (name.size() == entryNameCapacity) {
        model.stop = Stop::decode;
        return model;
      }
      if (!take(2)) {
        model.stop = Stop::decode;
        return model;
      }
      const char16_t unit = static_cast<char16_t>(data[pos - 2] | (data[pos - 1] << 8));
      if (unit == 0) break;
      name.push_back(unit == u'\\' ? u'/' : unit);
      rawName.push_back(unit);
    }
    if (name.empty()) {
      model.stop = Stop::end;
      model.endOffset = pos;
      return model;
    }
    // A name that would leave the target folder is refused as a damaged stream before its path is
    // composed. The rule itself has its own table test; here the launcher's check decides, so the
    // rest of the model stays right for such names.
    if (!isSafeEntryName(rawName.c_str())) {
      model.stop = Stop::decode;
      return model;
    }
    // The path is composed before the size and CRC are read: one too long ends the run first.
    if (target.size() + 1 + name.size() + 1 > pathCapacity) {
      model.stop = Stop::abnormal;
      return model;
    }
    if (!take(12)) {
      model.stop = Stop::decode;
      return model;
    }
    Record record{};
    for (int i = 7; i >= 0; --i) record.size = (record.size << 8) | data[pos - 12 + i];
    // A link's record: one whose size no link text has is damage before anything of it is looked
    // at; a sound one the in-memory file layer cannot make (it holds no links), which this model
    // does not follow, so such an input is left to the other targets.
    if ((record.size & linkRecordMarker) != 0) {
      model.link = isLinkTextSize(record.size & ~linkRecordMarker);
      model.stop = Stop::decode;
      return model;
    }
    record.path = target + u"/" + name;
    record.plainName = hasOnlyPlainComponents(name);
    for (int i = 3; i >= 0; --i) record.crc = (record.crc << 8) | data[pos - 4 + i];
    record.contentOffset = pos;
    record.complete = size - pos >= record.size;
    if (record.complete) {
      const uint32_t actual = static_cast<uint32_t>(
          crc32(0, data + pos, static_cast<uInt>(record.size)));
      record.crcWrong = !(actual == record.crc || (actual == 0 && record.crc == 1));
    }
    model.records.push_back(record);
    if (!record.complete) {
      model.stop = Stop::decode;
      return model;
    }
    pos += static_cast<size_t>(record.size);
  }
}

const uint8_t *input;
size_t inputSize;
Model model;
std::u16string target;
std::vector<unsigned char> block;

void fail(const char *what, size_t record) {
  fprintf(stderr, "record %zu: %s\n", record, what);
  if (record < model.records.size()) fprintf(stderr, "  path %s\n", narrow(model.records[record].path).c_str());
  fprintf(stderr, "  reporter %s, %zu file events\n", failureName(lastFailure), fileEvents.size());
  harnessViolation(what);
}

// A failed open is only right where no directory creation could have made room for the file.
bool openFailureExplained(const Record &record) {
  if (!record.plainName) return true;
  std::u16string key;
  if (!resolveMemoryPath(record.path, &key)) {
    // Some ancestor must be an ordinary file: that is what no directory call can repair.
    for (size_t i = 1; i < record.path.size(); ++i) {
      if (record.path[i] == u'/') {
        std::u16string ancestorKey;
        if (resolveMemoryPath(record.path.substr(0, i), &ancestorKey) && memoryFileExists(ancestorKey)) return true;
      }
    }
    return false;
  }
  return memoryDirectoryExists(key);
}

// The name a changed file is written under in its folder before it replaces the file.
std::u16string temporaryPathFor(const std::u16string &path) {
  const size_t cut = path.rfind(u'/');
  std::u16string temporary = cut == std::u16string::npos ? u"" : path.substr(0, cut + 1);
  temporary += u"~unpack.";
  for (char digit : std::to_string(fakeProcessId)) temporary.push_back(static_cast<char16_t>(digit));
  return temporary + u".tmp";
}

// Walks the event log of one run against the model; failure is the reporter that ended it.
//
// A changed file is written under its temporary name, closed, and moved over its own name; when
// the temporary name is refused it is written in place instead. A failure that ends the run comes
// with nothing after it but closing the file and taking its temporary away. A file whose bytes do
// not have its stored CRC is taken away once closed, under whichever name it was written, and the
// run ends with the decode message.
void checkRun() {
  long current = -1;
  bool writeExpected = false;
  bool outputOpened = false;      // an output file was asked for this record
  bool awaitingFallback = false;  // the temporary name was refused; the real name comes next
  bool inPlace = false;           // the output is the file's own name
  bool temporaryCreated = false;
  bool outputClosed = false;
  bool writeFailed = false;
  bool replaced = false;
  bool temporaryRemoved = false;
  Failure endExpected = Failure::none;  // the reporter an event of this record demands
  uint64_t writtenBytes = 0;
  bool shortWriteSeen = false;
  std::unordered_set<std::u16string> createdDirectories;
  auto finishRecord = [&]() {
    if (current < 0) return;
    if (writeExpected && !outputOpened) fail("a changed file was never opened for writing", current);
    if (outputOpened && !outputClosed && endExpected == Failure::none) {
      fail("an output file was not closed before the next record", current);
    }
    if (temporaryCreated && !inPlace && outputClosed && !replaced) fail("a written file never took its place", current);
  };
  for (size_t i = 0; i < fileEvents.size(); ++i) {
    const FileEvent &event = fileEvents[i];
    if (endExpected != Failure::none && event.kind != FileEventKind::closeOutput && event.kind != FileEventKind::remove) {
      fail("a file call after one that must end the run", current);
    }
    switch (event.kind) {
      case FileEventKind::openExisting: {
        finishRecord();
        ++current;
        if (static_cast<size_t>(current) >= model.records.size()) fail("a record past the stream's records", current);
        const Record &record = model.records[current];
        if (event.path != record.path) fail("the entry path differs from target, separator and name", current);
        // Left alone only when present with the entry's size and CRC (a stored 1 stands for 0 too).
        writeExpected = !event.present || event.size != record.size ||
                        (event.value != record.crc && !(event.value == 0 && record.crc == 1));
        outputOpened = awaitingFallback = inPlace = temporaryCreated = outputClosed = false;
        writeFailed = replaced = temporaryRemoved = shortWriteSeen = false;
        writtenBytes = 0;
        break;
      }
      case FileEventKind::createDirectory: {
        if (current < 0 || !writeExpected || outputOpened) fail("a directory call outside a changed file's preparation", current);
        const std::u16string &path = model.records[current].path;
        if (event.path.size() >= path.size() || path.compare(0, event.path.size(), event.path) != 0 ||
            path[event.path.size()] != u'/') {
          fail("a directory call for something other than an ancestor of the file", current);
        }
        if (event.path == fakeHomeFolder) fail("the profile folder was passed to createDirectory", current);
        if (event.value != 2) {
          if (createdDirectories.count(event.path) != 0) {
            fail("a directory confirmed earlier in this run was asked of the system again", current);
          }
          createdDirectories.insert(event.path);
        }
        break;
      }
      case FileEventKind::createOutput: {
        if (current < 0 || !writeExpected) fail("an unchanged file was opened for writing", current);
        const Record &record = model.records[current];
        if (!outputOpened) {
          if (event.path != temporaryPathFor(record.path)) fail("a changed file was not written under its temporary name", current);
          outputOpened = true;
          temporaryCreated = event.value != 0;
          awaitingFallback = event.value == 0;
        } else if (awaitingFallback) {
          if (event.path != record.path) fail("a refused temporary name was not followed by the file's own name", current);
          awaitingFallback = false;
          inPlace = true;
          if (event.value == 0) {
            if (!openFailureExplained(record)) fail("the file's directories were not created", current);
            endExpected = Failure::writeOpen;
          }
        } else {
          fail("an output file opened twice for one record", current);
        }
        break;
      }
      case FileEventKind::write: {
        if (current < 0 || !outputOpened || awaitingFallback || outputClosed) fail("a write outside an open output file", current);
        if (event.count == 0 || event.count > contentChunkSize) fail("a write of 0 or more than 32768 bytes", current);
        if (shortWriteSeen) fail("a short chunk was followed by another chunk", current);
        if (event.count != contentChunkSize) shortWriteSeen = true;
        writtenBytes += event.count;
        if (writtenBytes > model.records[current].size) fail("more bytes written than the content holds", current);
        if (event.value == 0) {
          writeFailed = true;
          endExpected = Failure::unpack;
        }
        break;
      }
      case FileEventKind::closeOutput: {
        if (current < 0 || !outputOpened || awaitingFallback || outputClosed) fail("a close without an open output file", current);
        outputClosed = true;
        if (writeFailed) break;  // closed on the way out; its content is whatever was written
        if (endExpected != Failure::none) fail("a file call after one that must end the run", current);
        const Record &record = model.records[current];
        if (!record.complete) fail("a file of a truncated record was closed", current);
        if (event.content.size() != record.size ||
            (record.size != 0 && memcmp(event.content.data(), input + record.contentOffset, record.size) != 0)) {
          fail("the written file differs from the entry's content", current);
        }
        if (record.crcWrong) endExpected = Failure::decode;
        break;
      }
      case FileEventKind::replace: {
        if (current < 0 || !outputClosed || inPlace || replaced) fail("a replace outside a written temporary file", current);
        const Record &record = model.records[current];
        if (event.from != temporaryPathFor(record.path) || event.path != record.path) {
          fail("a replace of another file than the entry's, or from another name", current);
        }
        replaced = true;
        if (event.value == 0) endExpected = Failure::writeOpen;
        break;
      }
      case FileEventKind::remove: {
        // A wrong file written in place (no temporary name) goes under its own name.
        const bool wrongInPlace = current >= 0 && endExpected == Failure::decode && inPlace && !temporaryRemoved &&
                                  event.path == model.records[current].path;
        if (wrongInPlace) {
          temporaryRemoved = true;
          break;
        }
        if (current < 0 || endExpected == Failure::none || !temporaryCreated || inPlace || temporaryRemoved ||
            event.path != temporaryPathFor(model.records[current].path)) {
          fail("a file removed other than a failed file's temporary", current);
        }
        if (writeFailed && !outputClosed) fail("a temporary removed while still open", current);
        temporaryRemoved = true;
        break;
      }
    }
  }
  const size_t seen = static_cast<size_t>(current + 1);
  switch (lastFailure) {
    case Failure::none:
      finishRecord();
      if (endExpected != Failure::none) fail("a file failure did not end the run", current);
      if (model.stop != Stop::end) fail("extraction returned without an end record", current);
      if (seen != model.records.size()) fail("extraction returned before reading every record", current);
      if (model.records.empty() ? childProgramPath[0] != 0
                                : std::u16string(childProgramPath) != model.records[0].path) {
        fail("childProgramPath is not the first entry's path", current);
      }
      if (openHandleCount() != 0) fail("a file handle stayed open after extraction", current);
      break;
    case Failure::decode:
      if (endExpected == Failure::decode) {
        if (!temporaryRemoved) fail("a file whose bytes do not have its CRC was left under a name", current);
        break;
      }
      if (model.stop != Stop::decode) fail("a decode failure on a stream that reads to its end", current);
      if (seen != model.records.size()) fail("the decode failure came at another record", current);
      break;
    case Failure::abnormal:
      if (model.stop != Stop::abnormal) fail("an abnormal end without an overlong path", current);
      if (seen != model.records.size()) fail("the abnormal end came at another record", current);
      break;
    case Failure::writeOpen:
    case Failure::unpack:
      if (endExpected != lastFailure) fail("a file failure that no file call explains", current);
      if (writeFailed && !outputClosed) fail("a failed file was not closed", current);
      if (temporaryCreated && !inPlace && !temporaryRemoved) fail("a failed file's temporary was left behind", current);
      break;
    default:
      fail("extraction ended with a reporter it must never reach", current);
  }
  if (lastFailure != Failure::writeOpen && lastFailure != Failure::unpack && endExpected != Failure::none &&
      !(lastFailure == Failure::decode && endExpected == Failure::decode)) {
    fail("a file failure ended the run with another reporter", current);
  }
}

void resetLauncherState() {
  // Each launcher run starts with zeroed process-wide state; these are the parts extraction keeps.
  forgetDirectoryMemo();
  childProgramPath[0] = 0;
  memset(targetDirectory, 0, sizeof targetDirectory);
  for (size_t i = 0; i < target.size(); ++i) targetDirectory[i] = target[i];
}

// One launcher start over the current files; returns the reporter that ended it, if any.
Failure extractOnce() {
  resetLauncherState();
  startFileRun();
  lastFailure = Failure::none;
  failureArmed = true;
  if (setjmp(failureReturn) == 0) {
    openPayloadStreamOver(block.data(), block.size());
    // The target folder is checked first, as a launcher's run does.
    forgetTargetDirectoryTrust();
    trustTargetDirectory();
    extractEntries();
    failureArmed = false;
  }
  if (lastFailure == Failure::none) {
    // Exactly the end record was consumed: the rest of the stream follows, and nothing after it.
    const size_t rest = inputSize - model.endOffset;
    std::vector<unsigned char> tail(rest);
    failureArmed = true;
    if (setjmp(failureReturn) == 0) {
      readPayload(tail.data(), rest);
      if (rest != 0 && memcmp(tail.data(), input + model.endOffset, rest) != 0) {
        harnessViolation("extraction did not stop right after the end record");
      }
      unsigned char extra;
      readPayload(&extra, 1);
      harnessViolation("the stream delivered a byte past its end");
    }
    if (lastFailure != Failure::decode) harnessViolation("reading past the stream gave another failure");
    lastFailure = Failure::none;
  }
  const Failure failure = lastFailure;
  closePayloadStream();
  checkRun();
  return failure;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  input = data;
  inputSize = size;
  target = targetFor(size);
  model = parseModel(data, size, target);
  if (model.link) return 0;

  // The block as the build lays it out: magic, one frame, three zero bytes and the length before them.
  const size_t bound = ZSTD_compressBound(size);
  block.assign(3 + bound + 11, 0);
  memcpy(block.data(), "ZQV", 3);
  const size_t frame = ZSTD_compress(block.data() + 3, bound, data, size, 1);
  if (ZSTD_isError(frame)) harnessViolation("ZSTD_compress failed");
  block.resize(3 + frame + 11);
  memset(block.data() + 3 + frame, 0, 3);
  uint64_t before = block.size() - 8;
  for (int i = 0; i < 8; ++i) block[3 + frame + 3 + i] = static_cast<unsigned char>(before >> (8 * i));
  block.shrink_to_fit();

  resetMemoryFiles();
  if (extractOnce() == Failure::none) extractOnce();
  resetLauncherState();
  resetMemoryFiles();
  if (outstandingDecoderBlocks() != 0) harnessViolation("a decoder's buffers were not released");
  return 0;
}
