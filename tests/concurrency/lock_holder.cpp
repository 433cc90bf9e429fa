// Takes the unpacking lock of a folder the way a launcher does and keeps it until it is killed:
//   lock_holder FOLDER MARKER [TEMPORARY]   (ASCII paths; MARKER is created once the lock is held,
//   after TEMPORARY, a file left as a launcher killed while writing would leave it)
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "platform/platform.h"

#ifndef _WIN32
#include <fcntl.h>
#include <sys/file.h>
#endif

int main(int argc, char **argv) {
  if (argc != 3 && argc != 4) return 2;
  std::u16string folder;
  for (const char *c = argv[1]; *c != 0; ++c) folder += static_cast<char16_t>(static_cast<unsigned char>(*c));
  // The same full path the launcher locks.
  static char16_t full[4096];
  const uint32_t length = fullPathOf(folder.c_str(), full, 4096);
  if (length == 0 || length >= 4096) return 2;
  AnchoredFolder anchor = nullptr;
  if (anchorDirectory(full, false, nullptr, &anchor, nullptr, 0) == DirectoryTrust::trusted) {
    if (lockDirectory(anchor) == nullptr) return 3;
  } else {
#ifdef _WIN32
    return 3;
#else
    // Another user's program, which no check of the launcher's binds: it locks the folder as any
    // process may, when it can open it at all.
    const int descriptor = open(argv[1], O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (descriptor < 0 || flock(descriptor, LOCK_EX) != 0) return 3;
#endif
  }
  if (argc == 4) {
    FILE *temporary = fopen(argv[3], "w");
    if (temporary == nullptr) return 2;
    fputs("unfinished", temporary);
    fclose(temporary);
  }
  FILE *marker = fopen(argv[2], "w");
  if (marker == nullptr) return 2;
  fputs("locked\n", marker);
  fclose(marker);
  std::this_thread::sleep_for(std::chrono::seconds(120));
  return 0;
}
