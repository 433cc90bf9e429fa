// The CRC-32 of every file, found before any frame is compressed: a record carries its CRC before
// the content, and the frame plan keeps files of equal content together.
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

#include "common/crc32.h"
#include "pack.h"
#include "pack_system.h"

namespace {

constexpr size_t readChunkSize = 1 << 20;

// Sets entry.crc from its file; false with a reason when it cannot be read or changed size.
// Adds what it read to *doneBytes as it goes. A link's CRC-32 is that of its text.
bool checksumEntry(PackEntry &entry, std::vector<unsigned char> &buffer, std::atomic<uint64_t> *doneBytes,
                   std::string *error) {
  if (entry.link) {
    entry.crc = updateCrc32(0, entry.linkText.data(), entry.linkText.size());
    return true;
  }
  FILE *file = openFile(entry.source, "rb");
  if (file == nullptr) {
    *error = "cannot read '" + entry.displayName + "': " + strerror(errno);
    return false;
  }
  uint64_t size = 0;
  uint32_t crc = 0;
  size_t got = 0;
  do {
    got = fread(buffer.data(), 1, buffer.size(), file);
    size += got;
    crc = updateCrc32(crc, buffer.data(), got);
    doneBytes->fetch_add(got, std::memory_order_relaxed);
  } while (got == buffer.size());
  const bool failed = ferror(file) != 0;
  const int readError = errno;
  fclose(file);
  if (failed) {
    *error = "cannot read '" + entry.displayName + "': " + strerror(readError);
    return false;
  }
  // The frames are cut for the sizes found while collecting.
  if (size != entry.size) {
    *error = "'" + entry.displayName + "' changed while it was packed";
    return false;
  }
  entry.crc = crc;
  return true;
}

}  // namespace

bool checksumEntries(std::vector<PackEntry> *entries, int threads, std::string *error) {
  std::atomic<size_t> next{0};
  std::atomic<bool> stopped{false};
  // The first failing entry in order names the failure, whichever thread met it first.
  std::vector<std::string> errors(entries->size());
  std::atomic<uint64_t> doneBytes{0};
  std::atomic<size_t> doneFiles{0};
  std::mutex mutex;
  std::condition_variable finished;
  size_t running = 0;
  const auto work = [&]() {
    std::vector<unsigned char> buffer(readChunkSize);
    while (!stopped.load(std::memory_order_relaxed)) {
      const size_t index = next.fetch_add(1, std::memory_order_relaxed);
      if (index >= entries->size()) break;
      if (!checksumEntry((*entries)[index], buffer, &doneBytes, &errors[index])) stopped = true;
      doneFiles.fetch_add(1, std::memory_order_relaxed);
    }
    std::lock_guard<std::mutex> lock(mutex);
    --running;
    finished.notify_all();
  };
  const size_t count = threads < 1 ? 1 : std::min<size_t>(static_cast<size_t>(threads), entries->size());
  running = count;
  std::vector<std::thread> workers;
  for (size_t i = 0; i < count; ++i) workers.emplace_back(work);
  // This thread draws the progress line, which moves while thousands of files or one large one are read.
  {
    std::unique_lock<std::mutex> lock(mutex);
    while (!finished.wait_for(lock, std::chrono::milliseconds(100), [&] { return running == 0; })) {
      progressUpdate(doneBytes.load(std::memory_order_relaxed), doneFiles.load(std::memory_order_relaxed));
    }
  }
  for (std::thread &worker : workers) worker.join();
  for (const std::string &text : errors) {
    if (!text.empty()) {
      *error = text;
      return false;
    }
  }
  return true;
}
