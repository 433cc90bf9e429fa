/*
 * Unsets variables in one run's options only, so nothing outlives that run and nothing needs
 * restoring.
 */
#include "folder_blocker.h"

bool blockCacheFolder(RunOptions &options, const std::string &) {
  options.environment["HOME"] = std::nullopt;
  options.environment["XDG_CACHE_HOME"] = std::nullopt;
  return true;
}

bool blockProfileFolder(RunOptions &options) {
  options.environment["HOME"] = std::nullopt;
  return true;
}

void unblockFolders() {}
