// Fuzz target for what the packer reads from a main program for a launcher's defaults: the
// input is the program (a PE image a user gives, from any linker). Its version texts and first
// icon group are read as the packer reads them (resource types, names and languages, numbered or
// named), within the reading budget, so a crafted file is a finding when it takes the packer
// past libFuzzer's memory limits. Whatever is read must be sound: a refusal gives nothing else;
// otherwise texts and version are set and the icon file made of the group reads as an icon file
// of as many images as the group names.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "app_defaults.h"
#include "icon_file.h"
#include "pe_image.h"

namespace {

[[noreturn]] void violation(const char *what, const std::string &detail = {}) {
  std::fprintf(stderr, "INVARIANT: %s %s\n", what, detail.c_str());
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const Bytes image(data, data + size);
  ProgramDefaults defaults;
  readProgramDefaults("dir/fuzz.exe", image, &defaults);
  if (!defaults.refusal.empty()) {
    if (!defaults.company.empty() || !defaults.product.empty() || !defaults.version.empty() ||
        !defaults.iconFile.empty()) {
      violation("a program past the budget gave defaults all the same");
    }
    return 0;
  }
  if (defaults.product.empty() || defaults.company.empty()) violation("a default text is empty");
  if (!isValidImageVersion(defaults.version)) violation("the default version is not four numbers:", defaults.version);
  if (defaults.textSource.find("'dir/fuzz.exe'") == std::string::npos) violation("the texts' source is not named");
  if (defaults.iconFile.empty()) return 0;
  if (defaults.iconFile.size() > readingBudget(size)) violation("the icon file passes the budget");
  std::vector<IconImage> images;
  std::string error;
  if (!readIconFile(defaults.iconFile, "the icon", &images, &error)) {
    if (error.rfind("the icon: ", 0) != 0) violation("an icon refusal does not name the icon:", error);
    return 0;
  }
  if (images.size() != readU16(defaults.iconFile, 4)) violation("the icon's images are not its group's");
  return 0;
}
