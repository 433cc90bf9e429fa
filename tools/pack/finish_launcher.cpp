// Finishing a stub: its defaults read from its own region, the given settings checked and laid
// over them, the region written into the image, the block streamed into it from its file.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <system_error>

#include "app_defaults.h"
#include "common/crc32.h"
#include "data/launcher_region.h"
#include "icon_file.h"
#include "pack.h"
#include "pe_resources.h"
#include "pack_system.h"
#include "platform/posix_text.h"
#include "stub_image.h"

namespace fs = std::filesystem;

namespace {

// Makes a finished launcher out of a stub in three stages that share one StubPlan. prepareLauncher
// reads the stub and lays the given settings over the values in its region, settleProgramDefaults
// fills the texts and icon not given from the main program, and finishLauncher writes the result
// with the block. The order counts: the default target spec is built last because it depends on
// the final company and product and on whether they came from a file name alone. Failures come
// back as false with the reason in *error.
bool fail(std::string *error, const std::string &text) {
  *error = text;
  return false;
}

// name is what --stub accepts, file what resolveStub then looks for on disk.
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
  // Counted after the conversion, so a character beyond U+FFFF takes two of the allowed units.
  if (out->size() > regionTextUnitsMax) {
    return fail(error, std::string(option) + " is longer than " + std::to_string(regionTextUnitsMax) + " UTF-16 units");
  }
  return true;
}

// Takes a zero-terminated text, so the result ends at the first zero unit.
std::string toUtf8(const char16_t *text) {
  std::string out;
  utf16ToUtf8(text, &out);
  return out;
}

// Sets *crc to the CRC-32 of the first length bytes of block, read from its start in pieces;
// false when they cannot be read.
bool crcOfBlockFile(FILE *block, uint64_t length, uint32_t *crc) {
  // One buffer of 1 MiB serves for the whole block, whatever its length.
  std::vector<unsigned char> piece(1 << 20);
  *crc = 0;
  // Starts at 0 wherever the handle stood before, and leaves it behind the last piece read.
  if (!seekFile(block, 0)) return false;
  for (uint64_t left = length; left > 0;) {
    const size_t take = left < piece.size() ? static_cast<size_t>(left) : piece.size();
    if (fread(piece.data(), 1, take, block) != take) {
      // A plain end of file sets no errno, yet the caller builds its message from errno.
      if (!ferror(block)) errno = EIO;  // shorter than it was: the block changed
      return false;
    }
    *crc = updateCrc32(*crc, piece.data(), take);
    left -= take;
  }
  return true;
}

// setting has three states: negative keeps the stub's bit, 0 clears it, anything else sets it.
// With flags 5 and flag 4, a setting of 0 gives 1 and -1 gives 5.
uint32_t withFlag(uint32_t flags, uint32_t flag, int setting) {
  if (setting < 0) return flags;
  return setting != 0 ? flags | flag : flags & ~flag;
}

// Converts the --arg values; false with a reason naming the option.
bool settleFixedArguments(const std::vector<std::string> &given, std::vector<std::u16string> *out,
                          std::string *error) {
  out->clear();
  uint64_t bytes = 0;
  for (const std::string &value : given) {
    std::u16string text;
    if (!toUtf16(value, "--arg", &text, error)) return false;
    bytes += 2 * (text.size() + 1);
    out->push_back(text);
  }
  if (bytes > regionFixedArgumentsBytesMax) {
    return fail(error, "--arg: the fixed arguments take " + std::to_string(bytes) + " bytes, more than the " +
                           std::to_string(regionFixedArgumentsBytesMax) + " a launcher carries");
  }
  return true;
}

// Lays the given settings over the stub's region, each checked for the stub's system; false with
// a reason naming the option.
bool settleContent(const FinishSettings &settings, const LauncherRegion &defaults, StubSystem system,
                   RegionContent *content, std::string *error) {
  if (settings.haveTargetSpec) {
    std::string reason;
    if (!checkTargetSpecFor(settings.targetSpec, system, &reason)) {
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
  content->fixedArguments = fixedArgumentsOf(defaults);
  if (settings.haveFixedArguments && !settleFixedArguments(settings.fixedArguments, &content->fixedArguments, error)) {
    return false;
  }
  uint32_t flags = defaults.flags;
  flags = withFlag(flags, regionTiesChild, settings.tieChild);
  flags = withFlag(flags, regionShowsProgressWindow, settings.progressWindow);
  flags = withFlag(flags, regionExecsChild, settings.execChild);
  // The bit says "keep": a region without it cleans, as every region made before it existed.
  flags = withFlag(flags, regionKeepsOldVersions, settings.cleanOldVersions < 0 ? -1 : !settings.cleanOldVersions);
  content->flags = flags;
  return true;
}

// True when text can stand as one folder's name on both systems.
bool isFolderName(const std::u16string &text) {
  // Windows drops dots and spaces at the end of a name, so such a text would name a different
  // folder there.
  if (text.empty() || text == u"." || text == u".." || text.back() == u'.' || text.back() == u' ') return false;
  for (const char16_t unit : text) {
    // Braces are refused along with the characters Windows forbids, because they mark placeholders
    // such as {COMPANY} in a target spec.
    if (unit < 0x20 || std::u16string(u"\\/:*?\"<>|{}").find(unit) != std::u16string::npos) return false;
  }
  return true;
}

// The text as a folder's name: what a name cannot hold becomes '_'.
std::u16string asFolderName(const std::u16string &text) {
  // "A/B: C." becomes "A_B_ C": characters are replaced first, then dots and spaces are cut from
  // the end. A text of nothing but dots and spaces is cut to nothing and becomes "_".
  std::u16string name = text;
  for (char16_t &unit : name) {
    if (unit < 0x20 || std::u16string(u"\\/:*?\"<>|{}").find(unit) != std::u16string::npos) unit = u'_';
  }
  while (!name.empty() && (name.back() == u'.' || name.back() == u' ')) name.pop_back();
  return name.empty() || name == u"." || name == u".." ? u"_" : name;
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

// One of the known names is searched for beside the packer and fails if it is not there; it is
// never taken as a path. Any other text is passed on as a path without looking whether it exists,
// so "./linux" reaches a file of that name in the current folder.
bool resolveStub(const std::string &stub, fs::path *path, std::string *error) {
  for (const NamedStub &named : namedStubs) {
    if (stub != named.name) continue;
    const fs::path folder = packerFolder();
    // The release layout first, then an installed prefix, then a build folder (stubs beside the packer).
    for (const fs::path &candidate : {folder / "stubs" / named.file,
                                      folder / ".." / "share" / "app-launcher" / "stubs" / named.file,
                                      folder / named.file}) {
      std::error_code code;
      // With an empty folder the candidates would be relative to the current directory, so none of
      // them is accepted then.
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

// A file that is neither kind of image is no error: the result is true, *isImage is false and
// *region is left alone. Callers must look at *isImage before they use the region.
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
    // readLinuxImage leaves the region empty for an unfinished stub, whose settings are those of
    // its placeholder.
    if (region->empty()) *region = placeholder;
  }
  return true;
}

bool prepareLauncher(const FinishSettings &settings, StubPlan *plan, std::string *error) {
  fs::path stubPath;
  if (!resolveStub(settings.stub, &stubPath, error)) return false;
  plan->stubName = stubPath.u8string();
  std::error_code code;
  if (settings.stub.find_first_of("/\\") == std::string::npos && !fs::exists(stubPath, code)) {
    return fail(error, "--stub " + settings.stub + ": no such file, and not one of the stubs windows-gui, "
                       "windows-console, linux");
  }
  if (!readWholeFile(stubPath, &plan->stub, error)) return fail(error, "--stub: " + *error);
  plan->windows = isWindowsImage(plan->stub);
  std::vector<unsigned char> stubRegion;
  std::vector<unsigned char> appended;
  if (plan->windows) {
    if (!readWindowsImageRegion(plan->stub, plan->stubName, &stubRegion, error)) return false;
  } else if (looksLikeElfImage(plan->stub)) {
    if (!readLinuxImage(plan->stub, plan->stubName, &stubRegion, &appended, &plan->stubLength, error)) return false;
    // A finished launcher's own settings, as a Windows one gives them from its section.
    if (!appended.empty()) stubRegion = appended;
  } else {
    return fail(error, "'" + plan->stubName + "' is not a launcher stub (neither a Windows nor a Linux executable)");
  }
  LauncherRegion defaults;
  if (!readStubRegion(stubRegion, plan->stubName, &defaults, error)) return false;
  const StubSystem system = plan->windows ? StubSystem::windows : StubSystem::linuxElf;
  if (!settings.icon.empty()) {
    if (!readWholeFile(settings.icon, &plan->iconFile, error)) return fail(error, "--icon: " + *error);
    std::vector<IconImage> images;
    if (!readIconFile(plan->iconFile, settings.icon, &images, error)) return fail(error, "--icon " + *error);
    plan->iconName = settings.icon;
  }
  plan->table = settings.table;
  plan->executionLevel = settings.executionLevel;
  plan->haveTargetSpec = settings.haveTargetSpec;
  plan->haveCompany = settings.haveCompany;
  plan->haveProduct = settings.haveProduct;
  plan->haveVersion = settings.haveVersion;
  plan->haveIcon = !settings.icon.empty();
  plan->defaultSpec = !settings.haveTargetSpec;
  // The stub's texts stand where neither an option nor the main program gives one (a block that
  // does not read names no main program).
  plan->content.targetSpec = defaults.targetSpec;
  plan->content.company = defaults.company;
  plan->content.product = defaults.product;
  plan->content.version = defaults.version;
  return settleContent(settings, defaults, system, &plan->content, error);
}

bool settleProgramDefaults(StubPlan *plan, const std::string &mainName, const std::vector<unsigned char> &mainBytes,
                           std::string *note, std::string *error) {
  note->clear();
  if (mainName.empty()) return true;
  ProgramDefaults found;
  readProgramDefaults(mainName, plan->windows ? mainBytes : std::vector<unsigned char>(), &found);
  RegionContent &content = plan->content;
  std::string source = found.textSource;
  plan->folderOfItsOwn = !(plan->haveCompany && plan->haveProduct);
  // The product given names the application: it stands for the company too, unless the program
  // names its company itself.
  if (plan->haveProduct && !plan->haveCompany && !found.companyRead) {
    found.company = toUtf8(content.product.c_str());
  }
  const struct {
    bool given;
    const std::string &text;
    std::u16string *into;
  } texts[] = {{plan->haveCompany, found.company, &content.company},
               {plan->haveProduct, found.product, &content.product},
               {plan->haveVersion, found.version, &content.version}};
  // A crafted program (one icon named thousands of times) gives nothing: the stub's texts and
  // icon stand where no option gives one.
  if (!found.refusal.empty()) {
    *note = "the main program '" + mainName + "': " + found.refusal + "; the launcher keeps the stub's icon and texts";
    if (plan->haveProduct && !plan->haveCompany) content.company = content.product;
  }
  for (const auto &text : texts) {
    if (!text.given && found.refusal.empty() && !toUtf16(text.text, source.c_str(), text.into, error)) return false;
  }
  // A launcher that asks for less than its program cannot start it: it asks for what the program does.
  if (plan->executionLevel.empty()) plan->executionLevel = found.executionLevel;
  plan->uiAccess = found.uiAccess;
  if (plan->windows && !plan->haveIcon && !found.iconFile.empty()) {
    std::vector<IconImage> images;
    std::string reason;
    if (readIconFile(found.iconFile, "the icon of '" + mainName + "'", &images, &reason)) {
      plan->iconFile = found.iconFile;
      plan->iconName = "the icon of '" + mainName + "'";
    } else {
      *note = reason + "; the launcher keeps its stub's icon";
    }
  }
  if (plan->windows && versionInfoSize(content.company, content.product, content.version) > versionInfoSizeMax) {
    const bool given = plan->haveCompany || plan->haveProduct || plan->haveVersion;
    return fail(error, std::string(given ? "--company, --product and --version" : source) +
                           ": the texts are too long for a Windows launcher's version resource, whose 16-bit "
                           "lengths count at most " + std::to_string(versionInfoSizeMax) + " bytes (" +
                           std::to_string(versionInfoSize(content.company, content.product, content.version)) + ")");
  }
  return true;
}

std::string defaultTargetSpec(const StubPlan &plan, uint32_t blockCrc) {
  const std::u16string separator = plan.windows ? u"\\" : u"/";
  const std::u16string company = isFolderName(plan.content.company) ? u"{COMPANY}" : asFolderName(plan.content.company);
  const std::u16string product = isFolderName(plan.content.product) ? u"{PRODUCT}" : asFolderName(plan.content.product);
  std::u16string spec = u"{CACHE_DIR}" + separator + company + separator + product + separator + u"{VERSION}";
  // A company and product both given name the application, and its versions share their home
  // (where older ones are removed). Texts read from the program or its file name name nothing
  // for sure (every application on one runtime has the runtime's): the block's CRC-32 then
  // keeps two applications apart.
  if (plan.folderOfItsOwn) {
    char identity[9];
    snprintf(identity, sizeof identity, "%08x", static_cast<unsigned>(blockCrc));
    spec += separator;
    for (const char *c = identity; *c != 0; ++c) spec.push_back(static_cast<char16_t>(*c));
  }
  return toUtf8(spec.c_str());
}

bool finishLauncher(StubPlan &plan, FILE *block, uint64_t blockLength, const std::string &blockName,
                    const fs::path &output, std::string *note, std::string *error) {
  note->clear();
  RegionContent &content = plan.content;
  if (plan.defaultSpec) {
    if (plan.folderOfItsOwn && !plan.haveBlockCrc) {
      if (!crcOfBlockFile(block, blockLength, &plan.blockCrc)) {
        return fail(error, "cannot read the block '" + blockName + "': " + strerror(errno));
      }
      plan.haveBlockCrc = true;
    }
    const std::string spec = defaultTargetSpec(plan, plan.blockCrc);
    if (!toUtf16(spec, "the default target spec", &content.targetSpec, error)) return false;
  }
  content.table.clear();
  if (plan.table && plan.listed) {
    if (!makeTableOfContentsFrom(block, blockLength, blockName, plan.listReads, plan.listReason, plan.entries,
                                 plan.frames, &content.table, note, error)) {
      return false;
    }
  } else if (plan.table && !makeTableOfContents(block, blockLength, blockName, &content.table, note, error)) {
    return false;
  }
  const std::vector<unsigned char> regionHead = makeRegionHead(content, blockLength);

  OutputFile file;
  if (!beginOutput(output, &file, error)) return false;
  ImageSink sink;
  sink.file = file.file;
  bool ok = false;
  if (plan.windows) {
    ok = finishWindowsImage(plan.stub, plan.stubName, regionHead, block, blockLength, toUtf8(content.company.c_str()),
                            toUtf8(content.product.c_str()), toUtf8(content.version.c_str()), plan.iconFile,
                            plan.iconName, plan.executionLevel, plan.uiAccess, sink, error);
  } else {
    ok = writeLinuxImageTo(plan.stub, plan.stubLength, regionHead, block, blockLength, sink);
    if (!ok) *error = sink.error;
  }
  const std::string what = "'" + output.u8string() + "'";
  if (!ok && !sink.error.empty() && error->empty()) *error = sink.error;
  if (ok) ok = makeExecutable(file, what, error);
  return finishOutput(&file, ok, what, error);
}
