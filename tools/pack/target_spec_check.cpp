// The packer's check of a target spec: the rules cmake/target-spec.cmake applies when a build is
// configured, so a spec refused there is refused here with the same reason.
#include <cctype>

#include "pack.h"

namespace {

const char *const placeholderNames[] = {"TEMP",    "PROGRAM", "PROGRAM_BASE", "PROGRAM_DIR",  "PID",
                                        "HOME",    "CACHE_DIR", "COMPANY",    "PRODUCT",      "VERSION",
                                        "FILE_VERSION", "PRODUCT_VERSION", "RANDOM", "TIME_US", "TIME"};

bool isKnownPlaceholder(const std::string &name) {
  std::string upper = name;
  for (char &c : upper) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
  for (const char *known : placeholderNames) {
    if (upper == known) return true;
  }
  return false;
}

std::string knownNames() {
  std::string list;
  for (const char *known : placeholderNames) list += list.empty() ? known : std::string(", ") + known;
  return list;
}

}  // namespace

bool checkTargetSpec(const std::string &spec, std::string *reason) {
  bool open = false;
  std::string name;
  for (const char c : spec) {
    if (c == '{') {
      // A second brace starts the placeholder afresh, as the launcher reads it.
      open = true;
      name.clear();
    } else if (c == '}') {
      if (!open) {
        *reason = "a '}' closes no placeholder";
        return false;
      }
      if (name.empty()) {
        *reason = "empty placeholder name '{}'";
        return false;
      }
      if (name.size() > maxNameUnits) {
        *reason = "a placeholder name is longer than 1023 characters";
        return false;
      }
      if (!isKnownPlaceholder(name)) {
        *reason = "unknown placeholder '{" + name + "}' (known, in any letter case: " + knownNames() + ")";
        return false;
      }
      open = false;
    } else if (open) {
      name.push_back(c);
    }
  }
  if (open) {
    *reason = "placeholder '{" + name + "' is not closed";
    return false;
  }
  return true;
}
