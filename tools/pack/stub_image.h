// Finishing prebuilt launchers (stubs): the payload region (data/launcher_region.h) written into a
// stub's image, and read back out of a finished launcher.
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "image_sink.h"
#include "pack.h"

// What a region holds; makeLauncherRegion lays it out.
struct RegionContent {
  uint32_t flags = 0;
  std::u16string targetSpec, company, product, version;
  std::vector<std::u16string> fixedArguments;  // after argument zero, before the caller's (--arg)
  std::vector<unsigned char> table;
  const std::vector<unsigned char> *block = nullptr;
};

// Returns the region's bytes: header, texts, the table and the block, each part 16-aligned.
std::vector<unsigned char> makeLauncherRegion(const RegionContent &content);

// Returns the region's bytes before its block, for a block of blockLength bytes that follows
// them (content.block is not read).
std::vector<unsigned char> makeRegionHead(const RegionContent &content, uint64_t blockLength);

struct LauncherRegion;

// Returns the fixed arguments a region carries, in order.
std::vector<std::u16string> fixedArgumentsOf(const LauncherRegion &region);

// The settings of one finished launcher, as given on the command line. Unset texts and icon come
// from the main program (settleProgramDefaults), unset flags keep the stub's.
struct FinishSettings {
  std::string stub;  // a stub's path, or windows-gui, windows-console, linux
  bool haveTargetSpec = false, haveCompany = false, haveProduct = false, haveVersion = false;
  std::string targetSpec, company, product, version;
  std::string icon;  // empty: the main program's icon, else the stub's
  std::string executionLevel;  // empty: the main program's, else the stub's
  int tieChild = -1, progressWindow = -1, execChild = -1;  // -1: the stub's flag
  int cleanOldVersions = -1;                                // -1: the stub's flag
  bool haveFixedArguments = false;  // false: the stub's fixed arguments
  std::vector<std::string> fixedArguments;
  bool table = true;
  bool uncheckedBlock = false;  // a --block that fails its checks is carried with a note (tests of a launcher's own checks)
};

// Finds the stub that settings.stub names: a path as it is, a name below the packer's own folder
// (stubs/, then ../share/app-launcher/stubs/, then beside the packer); false with a reason.
bool resolveStub(const std::string &stub, std::filesystem::path *path, std::string *error);

// A stub read and its settings settled, waiting for its block.
struct StubPlan {
  std::vector<unsigned char> stub;
  std::string stubName;
  bool windows = false;
  uint64_t stubLength = 0;  // Linux: the file's length before any region appended earlier
  RegionContent content;
  std::vector<unsigned char> iconFile;  // an .ico file's bytes; empty keeps the stub's icon
  std::string iconName;
  std::string executionLevel, uiAccess;  // for the manifest; empty keeps the stub's
  bool table = true;
  bool haveTargetSpec = false, haveCompany = false, haveProduct = false, haveVersion = false, haveIcon = false;
  bool defaultSpec = true;  // the spec is made when the block is known (defaultTargetSpec)
  // Company and product were not both given, so the default folder carries the block's ID: texts
  // read from a program name its runtime as much as the application (python.exe, node.exe).
  bool folderOfItsOwn = false;
  // The block as listBlockFile read it, when it was listed before finishing; else finishing lists it.
  bool listed = false, listReads = false;
  std::string listReason;
  std::vector<ListedEntry> entries;
  std::vector<ListedFrame> frames;
  // The block's CRC-32 when known before finishing (packing finds it); else finishing reads the
  // block for it when the default spec needs it.
  bool haveBlockCrc = false;
  uint32_t blockCrc = 0;
};

// Reads the stub settings.stub names (a stub, or a finished launcher, whose own flags and icon
// are then the defaults on both systems) and checks and lays the given settings over it; false
// with one line naming the file or option in *error. Done before packing, so a mistake costs no time.
bool prepareLauncher(const FinishSettings &settings, StubPlan *plan, std::string *error);

// Fills what was not given from the main program mainName (its bytes, or nothing when unknown):
// texts and icon from a Windows program's resources, else texts from its file name; then checks
// the texts fit the launcher's system. False with one line naming the option or source.
bool settleProgramDefaults(StubPlan *plan, const std::string &mainName, const std::vector<unsigned char> &mainBytes,
                           std::string *note, std::string *error);

// Returns the target spec a launcher gets when none is given: the cache folder, company, product,
// version and an identity of the block (its CRC-32 in hex), with the system's separator; a text
// that cannot be a folder name is written in with '_' for what a name cannot hold.
std::string defaultTargetSpec(const StubPlan &plan, uint32_t blockCrc);

// Writes output: the planned stub with the region of the blockLength bytes of block (an open
// file, read from its start in pieces; blockName in notes) and its table;
// false with one line naming the file in *error, leaving no output. *note tells why a block got
// no table.
bool finishLauncher(StubPlan &plan, FILE *block, uint64_t blockLength, const std::string &blockName,
                    const std::filesystem::path &output, std::string *note, std::string *error);

// Sets *region to the payload region of a launcher image (a stub's placeholder or a finished
// launcher's region) and *isImage to true; for a file that is no executable image, *isImage is
// false and true is returned with nothing read. False with a reason for an image with no region.
bool readImageRegion(const std::vector<unsigned char> &file, const std::string &name, std::vector<unsigned char> *region,
                     bool *isImage, std::string *error);

// ---- Linux (ELF) stubs ---------------------------------------------------------------------

// Returns true when bytes begin like a 64-bit little-endian x86-64 ELF file.
bool looksLikeElfImage(const std::vector<unsigned char> &bytes);

// Reads a Linux stub or finished launcher: *placeholder gets its linked placeholder region,
// *appended the region appended after the file (empty for a stub), *stubLength the length of the
// file before any appended region; false with a reason naming the file.
bool readLinuxImage(const std::vector<unsigned char> &image, const std::string &name,
                    std::vector<unsigned char> *placeholder, std::vector<unsigned char> *appended,
                    uint64_t *stubLength, std::string *error);

// Returns the stub's first stubLength bytes, then region at the next aligned offset, then the
// trailer that names it.
std::vector<unsigned char> finishLinuxImage(const std::vector<unsigned char> &stub, uint64_t stubLength,
                                            const std::vector<unsigned char> &region);

// finishLinuxImage written to sink, the region being regionHead followed by the first tailLength
// bytes of tail (the block); false with the reason in sink.error.
bool writeLinuxImageTo(const std::vector<unsigned char> &stub, uint64_t stubLength,
                       const std::vector<unsigned char> &regionHead, FILE *tail, uint64_t tailLength, ImageSink &sink);

// ---- Windows (PE) stubs --------------------------------------------------------------------

// Returns true when bytes begin like a PE image.
bool isWindowsImage(const std::vector<unsigned char> &bytes);

// Sets *region to the content of the image's payload section; false with a reason naming it.
bool readWindowsImageRegion(const std::vector<unsigned char> &image, const std::string &name,
                            std::vector<unsigned char> *region, std::string *error);

// Writes the finished image to sink: regionHead and then the first tailLength bytes of tail (the
// block) as the payload section, the version texts, the icon file iconFile called iconName
// (empty: the stub's) and the manifest's execution level and uiAccess (empty: the stub's); false
// with a reason naming the file or option.
bool finishWindowsImage(const std::vector<unsigned char> &stub, const std::string &stubName,
                        const std::vector<unsigned char> &regionHead, FILE *tail, uint64_t tailLength,
                        const std::string &company, const std::string &product, const std::string &version,
                        const std::vector<unsigned char> &iconFile, const std::string &iconName,
                        const std::string &executionLevel, const std::string &uiAccess, ImageSink &sink,
                        std::string *error);

// Returns true when version is four dot-separated numbers of 0 to 65535 without leading zeros.
bool isValidLauncherVersion(const std::string &version);
