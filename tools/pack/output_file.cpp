// Output files appear whole or not at all: each is written under a temporary name beside its
// target and renamed into place once complete, and an interrupted or failed run removes it.
#include <cerrno>
#include <cstring>

#include "pack.h"
#include "pack_system.h"

namespace {

constexpr char scratchMark[] = ".launcher-pack-";

// The id of the packer whose scratch file name is, or 0 when it is none.
unsigned long scratchOwner(const std::string &name) {
  const size_t mark = name.rfind(scratchMark);
  if (mark == std::string::npos) return 0;
  size_t at = mark + sizeof scratchMark - 1;
  unsigned long id = 0;
  const size_t digits = at;
  for (; at < name.size() && name[at] >= '0' && name[at] <= '9' && at - digits < 10; ++at) {
    id = id * 10 + static_cast<unsigned long>(name[at] - '0');
  }
  const std::string suffix = name.substr(at);
  return at > digits && (suffix == ".tmp" || suffix == ".block") ? id : 0;
}

}  // namespace

std::filesystem::path scratchPathFor(const std::filesystem::path &target, const char *suffix) {
  std::filesystem::path path = target;
  path += scratchMark + std::to_string(currentProcessId()) + suffix;
  return path;
}

void removeAbandonedScratchFiles(const std::filesystem::path &target) {
  std::error_code code;
  const std::filesystem::path folder = target.has_parent_path() ? target.parent_path() : std::filesystem::path(".");
  for (std::filesystem::directory_iterator it(folder, code), end; !code && it != end; it.increment(code)) {
    const unsigned long owner = scratchOwner(it->path().filename().u8string());
    if (owner == 0 || owner == currentProcessId() || processIsRunning(owner)) continue;
    std::error_code ignored;
    if (it->is_regular_file(ignored)) removeFile(it->path());
  }
}

bool beginOutput(const std::filesystem::path &target, OutputFile *output, std::string *error) {
  output->target = target;
  removeAbandonedScratchFiles(target);
  output->temporary = scratchPathFor(target, ".tmp");
  output->file = createNewFile(output->temporary);
  if (output->file == nullptr) {
    // The scratch name is the packer's own business: the user asked for the target.
    *error = "cannot write '" + target.u8string() + "': " + strerror(errno);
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
