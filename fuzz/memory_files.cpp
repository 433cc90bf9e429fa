// Fuzz-only file and directory layer: an in-memory tree behind the platform file operations, so
// extraction never touches the real disk and every call it makes can be checked afterwards.
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <unordered_map>
#include <zlib.h>

#include "harness.h"
#include "payload/directories.h"
#include "payload/payload_stream.h"
#include "platform/platform.h"

std::vector<FileEvent> fileEvents;
bool handlesOpenAcrossReplace = false;

namespace {

struct Node {
  bool directory;
  std::vector<unsigned char> content;
};

std::unordered_map<std::u16string, Node> nodes;

// A fixed pool keeps handles plain pointers that a jump out of extraction cannot leak.
struct Handle {
  bool open;
  bool output;
  std::u16string key;
  std::u16string path;
};
constexpr unsigned handlePoolSize = 64;
Handle handlePool[handlePoolSize];

Handle *allocateHandle() {
  for (Handle &handle : handlePool) {
    if (!handle.open) {
      handle.open = true;
      return &handle;
    }
  }
  harnessViolation("more than 64 files open at once: a handle is never closed");
}

Handle *checkedHandle(FileHandle file) {
  Handle *handle = static_cast<Handle *>(file);
  if (handle < handlePool || handle >= handlePool + handlePoolSize || !handle->open) {
    harnessViolation("use of a file handle that is not open");
  }
  return handle;
}

std::vector<std::u16string> components(const std::u16string &path) {
  std::vector<std::u16string> parts;
  std::u16string part;
  for (char16_t unit : path) {
    if (unit == u'/') {
      if (!part.empty()) parts.push_back(part);
      part.clear();
    } else {
      part.push_back(unit);
    }
  }
  if (!part.empty()) parts.push_back(part);
  return parts;
}

FileEvent makeEvent(FileEventKind kind, const std::u16string &path) {
  FileEvent event;
  event.kind = kind;
  event.path = path;
  return event;
}

void measureFile(FileEvent *event) {
  std::u16string key;
  if (!resolveMemoryPath(event->path, &key)) return;
  auto found = nodes.find(key);
  if (found == nodes.end() || found->second.directory) return;
  event->present = true;
  event->size = found->second.content.size();
  event->value = static_cast<uint32_t>(crc32_z(0, found->second.content.data(), found->second.content.size()));
}

}  // namespace

// Relative paths (a "C:\t" target on this system) are taken from the root, as from a process whose
// current directory is "/".
bool resolveMemoryPath(const std::u16string &path, std::u16string *key) {
  const std::vector<std::u16string> parts = components(path);
  // The key grows and shrinks in place; lengths remembers where each component began.
  std::u16string built;
  std::vector<size_t> lengths;
  for (size_t i = 0; i < parts.size(); ++i) {
    const std::u16string &part = parts[i];
    if (part == u".") continue;
    if (part == u"..") {
      if (!lengths.empty()) {
        built.resize(lengths.back());
        lengths.pop_back();
      }
      continue;
    }
    lengths.push_back(built.size());
    built += u'/';
    built += part;
    if (i + 1 < parts.size() && !memoryDirectoryExists(built)) return false;
  }
  *key = built.empty() ? u"/" : built;
  return true;
}

bool memoryDirectoryExists(const std::u16string &key) {
  auto found = nodes.find(key);
  return found != nodes.end() && found->second.directory;
}

bool memoryFileExists(const std::u16string &key) {
  auto found = nodes.find(key);
  return found != nodes.end() && !found->second.directory;
}

void resetMemoryFiles() {
  nodes.clear();
  for (Handle &handle : handlePool) handle.open = false;
  for (const char16_t *directory : {u"/", u"/home", u"/home/u", u"/C:"}) nodes[directory] = Node{true, {}};
  fileEvents.clear();
}

unsigned openHandleCount() {
  unsigned count = 0;
  for (const Handle &handle : handlePool) count += handle.open ? 1 : 0;
  return count;
}

void startFileRun() {
  if (openHandleCount() != 0) harnessViolation("a file handle stayed open after a completed run");
  fileEvents.clear();
}

FileHandle openExistingFileForReading(AnchoredFolder, const char16_t *path) {
  if (openHandleCount() != 0) harnessViolation("an earlier entry's file is still open");
  FileEvent event = makeEvent(FileEventKind::openExisting, path);
  // What the extraction must arrive at, measured independently of it.
  measureFile(&event);
  fileEvents.push_back(event);
  std::u16string key;
  if (!resolveMemoryPath(path, &key) || !memoryFileExists(key)) return nullptr;
  Handle *handle = allocateHandle();
  handle->output = false;
  handle->key = key;
  handle->path = path;
  return handle;
}

uint64_t fileSize(FileHandle file) {
  Handle *handle = checkedHandle(file);
  return nodes.at(handle->key).content.size();
}

// Pages of the process's own buffers: nothing to model.
void preparePages(void *, uint64_t) {}

// Reads are checked against the file's length, as a system read stops at the end of a file.
uint32_t readFileAt(FileHandle file, uint64_t offset, void *buffer, uint32_t count) {
  Handle *handle = checkedHandle(file);
  if (handle->output) harnessViolation("reading an output file");
  const std::vector<unsigned char> &content = nodes.at(handle->key).content;
  if (offset >= content.size()) return 0;
  const uint64_t left = content.size() - offset;
  const uint32_t got = left < count ? static_cast<uint32_t>(left) : count;
  memcpy(buffer, content.data() + offset, got);
  return got;
}

FileHandle createOutputFile(AnchoredFolder, const char16_t *path) {
  FileEvent event = makeEvent(FileEventKind::createOutput, path);
  std::u16string key;
  const bool resolved = resolveMemoryPath(path, &key);
  // A trailing separator names a directory, which no system opens as a file.
  const std::u16string text(path);
  const bool ok = resolved && key != u"/" && !memoryDirectoryExists(key) && text.back() != u'/';
  event.value = ok ? 1 : 0;
  fileEvents.push_back(event);
  if (!ok) {
    errno = resolved ? EISDIR : ENOENT;
    return nullptr;
  }
  nodes[key] = Node{false, {}};
  Handle *handle = allocateHandle();
  handle->output = true;
  handle->key = key;
  handle->path = path;
  return handle;
}

// A write at an offset, as the unpacking in frames writes a file's pieces; bytes before it that
// were never written read as zeros, as in a sparse file. A path with '|' stands for a full disk:
// the write fails, so the unpack failure is reached too.
bool writeToFileAt(FileHandle file, uint64_t offset, const void *data, uint32_t count) {
  Handle *handle = checkedHandle(file);
  if (!handle->output) harnessViolation("writing to a file opened for reading");
  FileEvent event = makeEvent(FileEventKind::write, handle->path);
  event.count = count;
  const bool ok = handle->path.find(u'|') == std::u16string::npos;
  event.value = ok ? 1 : 0;
  fileEvents.push_back(event);
  if (!ok) {
    errno = ENOSPC;
    return false;
  }
  std::vector<unsigned char> &content = nodes.at(handle->key).content;
  if (content.size() < offset + count) content.resize(offset + count);
  if (count != 0) memcpy(content.data() + offset, data, count);
  return true;
}

// A write at the file's end, as the ordered reader writes.
bool writeToFile(FileHandle file, const void *data, uint32_t count) {
  return writeToFileAt(file, nodes.at(checkedHandle(file)->key).content.size(), data, count);
}

std::vector<std::u16string> memoryFileKeys() {
  std::vector<std::u16string> keys;
  for (const auto &[key, node] : nodes) {
    if (!node.directory) keys.push_back(key);
  }
  return keys;
}

const std::vector<unsigned char> *memoryFileContent(const std::u16string &key) {
  const auto found = nodes.find(key);
  return found == nodes.end() || found->second.directory ? nullptr : &found->second.content;
}

void closeFile(FileHandle file) {
  Handle *handle = checkedHandle(file);
  if (handle->output) {
    FileEvent event = makeEvent(FileEventKind::closeOutput, handle->path);
    event.content = nodes.at(handle->key).content;
    fileEvents.push_back(event);
  }
  handle->open = false;
}

DirectoryResult createDirectory(AnchoredFolder, const char16_t *path) {
  FileEvent event = makeEvent(FileEventKind::createDirectory, path);
  event.memoCount = directoryMemo.count;
  std::u16string key;
  DirectoryResult result;
  if (path[0] == 0 || !resolveMemoryPath(path, &key)) {
    result = DirectoryResult::failed;
  } else if (nodes.count(key) != 0) {
    result = DirectoryResult::alreadyExists;
  } else {
    nodes[key] = Node{true, {}};
    result = DirectoryResult::created;
  }
  event.value = static_cast<uint32_t>(result);
  fileEvents.push_back(event);
  return result;
}

bool isDriveDesignator(const char16_t *path) {
  const char16_t letter = path[0] | 0x20;
  return letter >= u'a' && letter <= u'z' && path[1] == u':' && path[2] == 0;
}

uint64_t releasedImageBytes = 0;
uint64_t releaseCalls = 0;

// Only consumed input of the image's own block may be handed back, in whole granules, each range
// after the previous one: anything else would drop bytes the decoder has still to read.
void releaseImagePages(const void *start, uint64_t length) {
  const uintptr_t begin = reinterpret_cast<uintptr_t>(start);
  const uintptr_t blockInput = reinterpret_cast<uintptr_t>(attachedDataBlock) + 3;
  static uintptr_t previousEnd = 0;
  if (releaseCalls == 0) previousEnd = 0;
  ++releaseCalls;
  if (begin % imageReleaseGranularity != 0 || length % imageReleaseGranularity != 0 || length == 0) {
    harnessViolation("released pages not in whole granules");
  }
  if (payloadStream.input.src != reinterpret_cast<const void *>(blockInput)) {
    harnessViolation("pages released for a block that is not the image's");
  }
  if (begin < blockInput || begin + length > blockInput + payloadStream.input.pos || begin < previousEnd) {
    harnessViolation("released pages outside the consumed input");
  }
  previousEnd = begin + length;
  releasedImageBytes += length;
}

uint32_t lastSystemError() { return static_cast<uint32_t>(errno); }

uint32_t currentProcessId() { return fakeProcessId; }

// The in-memory layer holds no links: none is ever found, and none can be made.
bool readLinkText(AnchoredFolder, const char16_t *, char16_t *, uint32_t) { return false; }

bool createLink(AnchoredFolder, const char16_t *, const char16_t *) {
  errno = EPERM;
  return false;
}

// A rename: the file at from takes the place of whatever file is at to; a folder at to refuses.
bool replaceFile(AnchoredFolder, const char16_t *from, const char16_t *to) {
  if (!handlesOpenAcrossReplace && openHandleCount() != 0) {
    harnessViolation("a file is replaced while a handle is still open");
  }
  FileEvent event = makeEvent(FileEventKind::replace, to);
  event.from = from;
  std::u16string fromKey;
  std::u16string toKey;
  const bool ok = resolveMemoryPath(from, &fromKey) && memoryFileExists(fromKey) && resolveMemoryPath(to, &toKey) &&
                  toKey != u"/" && !memoryDirectoryExists(toKey);
  event.value = ok ? 1 : 0;
  fileEvents.push_back(event);
  if (!ok) {
    errno = EISDIR;
    return false;
  }
  Node moved = nodes.at(fromKey);
  nodes.erase(fromKey);
  nodes[toKey] = moved;
  return true;
}

bool removeFile(AnchoredFolder, const char16_t *path) {
  FileEvent event = makeEvent(FileEventKind::remove, path);
  std::u16string key;
  const bool ok = resolveMemoryPath(path, &key) && memoryFileExists(key);
  event.value = ok ? 1 : 0;
  fileEvents.push_back(event);
  if (ok) nodes.erase(key);
  return ok;
}

// Extraction takes no lock of its own here (the harness never calls lockTargetDirectory), so
// these are only linked, never reached.
DirectoryLock lockDirectory(AnchoredFolder) { harnessViolation("a lock taken during extraction"); }
void unlockDirectory(DirectoryLock) {}
// The model holds no leftovers of other launchers: the sweep before a file is written finds none.
DirectoryListing openDirectoryListing(AnchoredFolder, const char16_t *) { return nullptr; }
bool isProcessRunning(uint32_t id) { return id == fakeProcessId; }

// The model has no links and no other users: its target folder is the launcher's own, trusted
// before it exists, so that every record's first event is its measurement, as the harness expects.
struct FolderAnchor {};
static const FolderAnchor modelAnchor;
DirectoryTrust anchorDirectory(const char16_t *, bool, const char16_t *, AnchoredFolder *anchor, char16_t *, uint32_t) {
  *anchor = &modelAnchor;
  return DirectoryTrust::trusted;
}
void forgetDirectoryAnchor() {}
void reachTestPoint(TestPoint) {}

// No window in a fuzz run.
bool progressWindowPossible() { return false; }
void showProgressWindowAfter(uint32_t, uint32_t, const char16_t *, const char16_t *, void (*)(uint64_t *, uint64_t *)) {}
void closeProgressWindow() {}
bool readDirectoryListing(DirectoryListing, char16_t *, uint32_t, bool *) { return false; }
void closeDirectoryListing(DirectoryListing) {}

std::string narrow(const std::u16string &text) {
  std::string out;
  for (char16_t unit : text) out.push_back(unit >= 0x20 && unit < 0x7f ? static_cast<char>(unit) : '?');
  return out;
}
