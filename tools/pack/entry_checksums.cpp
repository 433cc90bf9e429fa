// The CRC-32 of every file, found before any frame is compressed: a record carries its CRC before
// the content, and the frame plan keeps files of equal content together.
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <thread>

#include "common/crc32.h"
#include "pack.h"
#include "pack_system.h"

namespace {

constexpr size_t readChunkSize = 1 << 20;

// Sets entry.crc from its file; false with a reason when it cannot be read or changed size.
bool checksumEntry(PackEntry &entry, std::vector<unsigned char> &buffer, std::string *error) {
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
  const auto work = [&]() {
    std::vector<unsigned char> buffer(readChunkSize);
    while (!stopped.load(std::memory_order_relaxed)) {
      const size_t index = next.fetch_add(1, std::memory_order_relaxed);
      if (index >= entries->size()) return;
      if (!checksumEntry((*entries)[index], buffer, &errors[index])) stopped = true;
    }
  };
  const size_t count = threads < 1 ? 1 : std::min<size_t>(static_cast<size_t>(threads), entries->size());
  std::vector<std::thread> workers;
  for (size_t i = 1; i < count; ++i) workers.emplace_back(work);
  work();
  for (std::thread &worker : workers) worker.join();
  for (const std::string &text : errors) {
    if (!text.empty()) {
      *error = text;
      return false;
    }
  }
  return true;
}
