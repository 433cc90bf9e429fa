// Finishing a stub: its defaults read from its own region, the given settings checked and laid
// over them, the region written into the image, the image written in one piece.
#include <system_error>

#include "data/launcher_region.h"
#include "pack.h"
#include "pack_system.h"
#include "platform/posix_text.h"
#include "stub_image.h"

namespace fs = std::filesystem;

namespace {

bool fail(std::string *error, const std::string &text) {
  *error = text;
  return false;
}

struct NamedStub {
  const char *name;
  const char *file;
};

const NamedStub namedStubs[] = {
    {"windows-gui", "launcher-stub-windows-gui.exe"},
    {"windows-console", "launcher-stub-windows-console.exe"},
    {"linux", "launcher-stub-linux"},
};

// Converts a UTF-8 option value to UTF-16; false with a reason naming the option.
bool toUtf16(const std::string &value, const char *option, std::u16string *out, std::string *error) {
  if (!utf8ToUtf16(value.c_str(), out)) return fail(error, std::string(option) + " is not valid UTF-8");
  if (out->size() > regionTextUnitsMax) {
    return fail(error, std::string(option) + " is longer than " + std::to_string(regionTextUnitsMax) + " UTF-16 units");
  }
  return true;
}

std::string toUtf8(const char16_t *text) {
  std::string out;
  utf16ToUtf8(text, &out);
  return out;
}

uint32_t withFlag(uint32_t flags, uint32_t flag, int setting) {
  if (setting < 0) return flags;
  return setting != 0 ? flags | flag : flags & ~flag;
}

// Lays the given settings over the stub's region; false with a reason naming the option.
bool settleContent(const FinishSettings &settings, const LauncherRegion &defaults, RegionContent *content,
                   std::string *error) {
  content->targetSpec = defaults.targetSpec;
  content->company = defaults.company;
  content->product = defaults.product;
  content->version = defaults.version;
  if (settings.haveTargetSpec) {
    std::string reason;
    if (!checkTargetSpec(settings.targetSpec, &reason)) {
      return fail(error, "--target-spec '" + settings.targetSpec + "': " + reason);
    }
    if (!toUtf16(settings.targetSpec, "--target-spec", &content->targetSpec, error)) return false;
  }
  if (settings.haveCompany && !toUtf16(settings.company, "--company", &content->company, error)) return false;
  if (settings.haveProduct && !toUtf16(settings.product, "--product", &content->product, error)) return false;
  if (settings.haveVersion) {
    if (!isValidLauncherVersion(settings.version)) {
      return fail(error, "--version '" + settings.version +
                             "' is not four dot-separated numbers of 0 to 65535 without leading zeros, such as 1.8.0.0");
    }
    if (!toUtf16(settings.version, "--version", &content->version, error)) return false;
  }
  uint32_t flags = defaults.flags;
  flags = withFlag(flags, regionTiesChild, settings.tieChild);
  flags = withFlag(flags, regionShowsProgressWindow, settings.progressWindow);
  flags = withFlag(flags, regionExecsChild, settings.execChild);
  content->flags = flags;
  return true;
}

// Reads the region a stub carries into *region; false with a reason naming the stub.
bool readStubRegion(const std::vector<unsigned char> &region, const std::string &stubName, LauncherRegion *parsed,
                    std::string *error) {
  if (!readLauncherRegion(region.data(), region.size(), parsed)) {
    return fail(error, "'" + stubName + "' is not a launcher stub: its payload region does not read");
  }
  return true;
}

}  // namespace

bool resolveStub(const std::string &stub, fs::path *path, std::string *error) {
  for (const NamedStub &named : namedStubs) {
    if (stub != named.name) continue;
    const fs::path folder = packerFolder();
    // The release layout first, then an installed prefix, then a build folder (stubs beside the packer).
    for (const fs::path &candidate : {folder / "stubs" / named.file,
                                      folder / ".." / "share" / "app-launcher" / "stubs" / named.file,
                                      folder / named.file}) {
      std::error_code code;
      if (!folder.empty() && fs::is_regular_file(candidate, code)) {
        *path = candidate.lexically_normal();
        return true;
      }
    }
    return fail(error, "--stub " + stub + ": no " + named.file + " in '" + (folder / "stubs").u8string() + "' or '" +
                           (folder / ".." / "share" / "app-launcher" / "stubs").lexically_normal().u8string() + "'");
  }
  *path = fs::u8path(stub);
  return true;
}

bool readImageRegion(const std::vector<unsigned char> &file, const std::string &name, std::vector<unsigned char> *region,
                     bool *isImage, std::string *error) {
  *isImage = false;
  if (isWindowsImage(file)) {
    *isImage = true;
    return readWindowsImageRegion(file, name, region, error);
  }
  if (looksLikeElfImage(file)) {
    *isImage = true;
    std::vector<unsigned char> placeholder;
    uint64_t stubLength = 0;
    if (!readLinuxImage(file, name, &placeholder, region, &stubLength, error)) return false;
    if (region->empty()) *region = placeholder;
  }
  return true;
}

bool prepareLauncher(const FinishSettings &settings, StubPlan *plan, std::string *error) {
  fs::path stubPath;
  if (!resolveStub(settings.stub, &stubPath, error)) return false;
  plan->stubName = stubPath.u8string();
  if (!readWholeFile(stubPath, &plan->stub, error)) return fail(error, "--stub: " + *error);
  if (!settings.icon.empty()) {
    std::vector<unsigned char> icon;
    if (!readWholeFile(settings.icon, &icon, error)) return fail(error, "--icon: " + *error);
  }
  plan->windows = isWindowsImage(plan->stub);
  std::vector<unsigned char> stubRegion;
  std::vector<unsigned char> appended;
  if (plan->windows) {
    if (!readWindowsImageRegion(plan->stub, plan->stubName, &stubRegion, error)) return false;
  } else if (looksLikeElfImage(plan->stub)) {
    if (!readLinuxImage(plan->stub, plan->stubName, &stubRegion, &appended, &plan->stubLength, error)) return false;
  } else {
    return fail(error, "'" + plan->stubName + "' is not a launcher stub (neither a Windows nor a Linux executable)");
  }
  LauncherRegion defaults;
  if (!readStubRegion(stubRegion, plan->stubName, &defaults, error)) return false;
  plan->icon = settings.icon;
  plan->table = settings.table;
  return settleContent(settings, defaults, &plan->content, error);
}

bool finishLauncher(StubPlan &plan, FILE *block, uint64_t blockLength, const std::string &blockName,
                    const fs::path &output, std::string *note, std::string *error) {
  note->clear();
  RegionContent &content = plan.content;
  content.table.clear();
  if (plan.table && !makeTableOfContents(block, blockLength, blockName, &content.table, note, error)) return false;
  const std::vector<unsigned char> regionHead = makeRegionHead(content, blockLength);

  OutputFile file;
  if (!beginOutput(output, &file, error)) return false;
  ImageSink sink;
  sink.file = file.file;
  bool ok = false;
  if (plan.windows) {
    ok = finishWindowsImage(plan.stub, plan.stubName, regionHead, block, blockLength, toUtf8(content.company.c_str()),
                            toUtf8(content.product.c_str()), toUtf8(content.version.c_str()), plan.icon, sink, error);
  } else {
    ok = writeLinuxImageTo(plan.stub, plan.stubLength, regionHead, block, blockLength, sink);
    if (!ok) *error = sink.error;
  }
  const std::string what = "'" + output.u8string() + "'";
  if (!ok && !sink.error.empty() && error->empty()) *error = sink.error;
  if (ok) ok = makeExecutable(file, what, error);
  return finishOutput(&file, ok, what, error);
}
