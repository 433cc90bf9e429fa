// Output files appear whole or not at all: each is written under a temporary name beside its
// target and renamed into place once complete, and an interrupted or failed run removes it.
#include <cerrno>
#include <cstring>

#include "pack.h"
#include "pack_system.h"

bool beginOutput(const std::filesystem::path &target, OutputFile *output, std::string *error) {
  output->target = target;
  output->temporary = target;
  output->temporary += ".tmp" + std::to_string(currentProcessId());
  output->file = createNewFile(output->temporary);
  if (output->file == nullptr) {
    *error = "cannot create '" + output->temporary.u8string() + "': " + strerror(errno);
    return false;
  }
  removeOnInterrupt(output->temporary);
  return true;
}

bool finishOutput(OutputFile *output, bool ok, const std::string &what, std::string *error) {
  if (ok && !syncFile(output->file)) {
    *error = "cannot write " + what + ": " + strerror(errno);
    ok = false;
  }
  if (fclose(output->file) != 0 && ok) {
    *error = "cannot write " + what + ": " + strerror(errno);
    ok = false;
  }
  output->file = nullptr;
  if (ok && !replaceFile(output->temporary, output->target)) {
    *error = "cannot rename " + what + " to '" + output->target.u8string() + "': " + strerror(errno);
    ok = false;
  }
  if (!ok) removeFile(output->temporary);
  removeOnInterrupt({});
  return ok;
}
