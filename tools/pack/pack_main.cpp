// launcher-pack: command line, help, and the two jobs (pack a folder, list a block).
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "data/launcher_region.h"
#include "pack.h"
#include "pack_system.h"
#include "stub_image.h"

namespace {

const char helpText[] =
    "Usage: launcher-pack [options] APP_DIR -o BLOCK\n"
    "       launcher-pack [options] APP_DIR --stub STUB -o LAUNCHER [launcher settings]\n"
    "       launcher-pack --block BLOCK --stub STUB -o LAUNCHER [launcher settings]\n"
    "       launcher-pack --list BLOCK|LAUNCHER\n"
    "\n"
    "Packs every regular file below APP_DIR into an attached data block for the launcher: the\n"
    "magic \"ZQV\", Zstandard frames holding one record per file, three zero bytes and the\n"
    "block's length less 8 as a little-endian 64-bit number. Record names are the paths relative\n"
    "to APP_DIR with backslashes (at most 1023 UTF-16 units). The main program comes first, the\n"
    "other files follow ordered by their UTF-16 names, each copy of a file (see --frame-size)\n"
    "right after the first, so the same folder packed with the same options gives the same\n"
    "block byte for byte, whatever the thread count.\n"
    "\n"
    "With --stub it writes a finished launcher instead: a prebuilt launcher (a stub) with the\n"
    "block, its table of contents and the settings below written into its image, no compiler\n"
    "needed. A Windows stub gets them as its payload section, with the version resource and icon\n"
    "replaced and the headers fixed, so it can be signed afterwards (a signed stub is refused:\n"
    "sign the finished launcher). A Linux stub gets them after its file. Settings not given keep\n"
    "the stub's own. The same inputs always give the same bytes.\n"
    "\n"
    "Content whose CRC-32 is 0 (every empty file among others) is stored with CRC 1: the launcher\n"
    "reads 0 as \"no file on disk\", so a stored 0 would never be unpacked.\n"
    "\n"
    "Options:\n"
    "  -o, --output FILE    the block or launcher to write (written to a temporary name, then\n"
    "                       renamed; nothing is left on an error)\n"
    "  --main PATH          the program the launcher starts, relative to APP_DIR; may be left\n"
    "                       out when APP_DIR holds exactly one .exe file at its top\n"
    "  --level N            Zstandard compression level (default 19)\n"
    "  --threads N          compression threads, 1 or more (default: every core): frames are\n"
    "                       compressed at once, each alone, so the bytes do not depend on N;\n"
    "                       fewer run at once when their compressors would take more than\n"
    "                       about 352 MiB together (at level 19, three frames of 32M or less)\n"
    "  --window-log N       Zstandard window log, 10 to 27 (default 27; the launcher's decoder\n"
    "                       refuses larger windows)\n"
    "  --frame-size SIZE    cut the record stream into frames of about SIZE bytes each (a\n"
    "                       number with an optional K, M or G suffix, up to 128M; 0: one frame).\n"
    "                       Frames are cut at equal stream offsets, also inside a file, except\n"
    "                       that copies of a file (same size and CRC-32, 4 KiB or more) are\n"
    "                       stored one after the other and a cut that would fall between them\n"
    "                       moves to the nearer end of the copies, so a frame may grow up to\n"
    "                       128M. Each frame declares its content size, so a launcher decodes\n"
    "                       them on several threads; read in order they are one stream, as any\n"
    "                       launcher reads it. A stream no longer than SIZE stays one frame.\n"
    "                       Each cut costs some compression (the next frame starts without the\n"
    "                       history), little where the files differ, much where files that are\n"
    "                       alike but not equal land on both sides of a cut. Without\n"
    "                       --frame-size the packer tries frames of 128M, 64M, 48M, 32M and 24M\n"
    "                       at level 3 with long-distance matching (quick beside level 19) and\n"
    "                       takes the plan with the most frames whose block there is at most\n"
    "                       2.5 % larger than with 128M frames; --frame-size 0 gives the\n"
    "                       smallest block. A launcher holds at most 128 MiB of frames at once\n"
    "  --checksum           add each frame's content checksum\n"
    "  --quiet              no progress line; without it a terminal on standard error shows\n"
    "                       the bytes and files done and the rate while packing\n"
    "  --list FILE          print each entry's name, size and stored CRC-32 (tab-separated) and\n"
    "                       check the whole block; FILE is a block or a finished launcher\n"
    "  --toc BLOCK          with -o TABLE: write the block's table of contents, which a launcher\n"
    "                       carries beside its block to start without decompressing when every\n"
    "                       file is in place (a damaged block gets an empty table, with a note)\n"
    "  --list-toc FILE      print a table of contents, or a finished launcher's, as --list\n"
    "                       prints a block, then, after an empty line, the block's frames (place\n"
    "                       and length in the block, place and length in the record stream) when\n"
    "                       it lists them\n"
    "  -h, --help           this text\n"
    "\n"
    "Launcher settings (with --stub):\n"
    "  --stub STUB          windows-gui, windows-console, linux, or a stub's path; a name is\n"
    "                       looked up in stubs/ beside the packer, then in\n"
    "                       ../share/app-launcher/stubs/, then beside the packer itself\n"
    "  --block BLOCK        a ready block (any bytes, carried as they are) instead of APP_DIR\n"
    "  --target-spec SPEC   where the launcher unpacks, e.g. \"{CACHE_DIR}\\Me\\MyApp\\{VERSION}\";\n"
    "                       an unknown or empty placeholder or a stray brace is refused\n"
    "  --company TEXT       CompanyName of the version resource, and {COMPANY}\n"
    "  --product TEXT       ProductName and FileDescription, and {PRODUCT}\n"
    "  --version A.B.C.D    FileVersion and ProductVersion, and {VERSION}: four numbers of 0 to\n"
    "                       65535 without leading zeros\n"
    "  --icon FILE.ico      the application icon (Windows; a Linux stub only checks it exists)\n"
    "  --tie-child on|off   the child ends when the launcher is killed\n"
    "  --progress-window on|off  a GUI launcher shows a window while a long first start unpacks\n"
    "  --exec-child on|off  the launcher becomes its child in place where the system allows\n"
    "  --toc on|off         carry the block's table of contents (default on; off: every start\n"
    "                       reads the block)\n";

constexpr int statusFailure = 1;
constexpr int statusUsage = 2;

int usageError(const std::string &text) {
  fprintf(stderr, "launcher-pack: %s (see --help)\n", text.c_str());
  return statusUsage;
}

int failure(const std::string &text) {
  fprintf(stderr, "launcher-pack: error: %s\n", text.c_str());
  return statusFailure;
}

// Parses a whole decimal number within [minimum, maximum].
bool parseNumber(const char *text, long minimum, long maximum, int *value) {
  if (text == nullptr || *text == 0) return false;
  char *end = nullptr;
  errno = 0;
  const long parsed = strtol(text, &end, 10);
  if (errno != 0 || *end != 0 || parsed < minimum || parsed > maximum) return false;
  *value = static_cast<int>(parsed);
  return true;
}

// Reads FILE for --list and --list-toc: a finished launcher gives its region's block and table,
// anything else is taken as it is (*region stays empty).
bool readListedFile(const std::string &path, std::vector<unsigned char> *bytes, LauncherRegion *region,
                    bool *isImage, std::vector<unsigned char> *regionBytes, std::string *error) {
  if (!readWholeFile(path, bytes, error)) return false;
  if (!readImageRegion(*bytes, path, regionBytes, isImage, error)) return false;
  if (!*isImage) return true;
  if (!readLauncherRegion(regionBytes->data(), regionBytes->size(), region)) {
    *error = "the payload region of '" + path + "' does not read";
    return false;
  }
  return true;
}

int runListJob(const std::string &path) {
  std::string error;
  std::vector<unsigned char> bytes;
  std::vector<unsigned char> regionBytes;
  LauncherRegion region;
  bool isImage = false;
  if (!readListedFile(path, &bytes, &region, &isImage, &regionBytes, &error)) return failure(error);
  if (isImage) {
    if (region.blockLength == 0) return failure("'" + path + "' is a launcher stub: it carries no block");
    bytes.assign(region.block, region.block + region.blockLength);
  }
  fflush(stdout);
  if (!listBlockBytes(bytes, path, &error)) {
    fflush(stdout);
    return failure(error);
  }
  return 0;
}

// Parses a byte count: a whole decimal number with an optional K, M or G suffix (powers of 1024),
// at most maximum.
bool parseByteCount(const char *text, uint64_t maximum, uint64_t *value) {
  if (text == nullptr || *text < '0' || *text > '9') return false;
  char *end = nullptr;
  errno = 0;
  const unsigned long long parsed = strtoull(text, &end, 10);
  if (errno != 0) return false;
  unsigned shift = 0;
  if (*end == 'K' || *end == 'k') shift = 10;
  if (*end == 'M' || *end == 'm') shift = 20;
  if (*end == 'G' || *end == 'g') shift = 30;
  if (shift != 0) ++end;
  if (*end != 0 || parsed > (maximum >> shift)) return false;
  *value = static_cast<uint64_t>(parsed) << shift;
  return true;
}

// --toc BLOCK -o TABLE and --list-toc TABLE, which take nothing else.
int runTableJob(const std::string &job, const std::string &input, const std::string &appDir, bool listing,
                bool haveOutput, const std::filesystem::path &output) {
  if (!appDir.empty() || listing) return usageError(job + " takes a file and nothing else");
  std::string error;
  if (job == "--list-toc") {
    if (haveOutput) return usageError("--list-toc takes a table and nothing else");
    std::vector<unsigned char> bytes;
    std::vector<unsigned char> regionBytes;
    LauncherRegion region;
    bool isImage = false;
    if (!readListedFile(input, &bytes, &region, &isImage, &regionBytes, &error)) return failure(error);
    if (isImage) bytes.assign(region.table, region.table + region.tableLength);
    fflush(stdout);
    if (!listTableOfContents(bytes, input, &error)) return failure(error);
    return 0;
  }
  if (!haveOutput || output.empty()) return usageError("--toc needs the table to write (-o TABLE)");
  std::string note;
  if (!writeTableOfContents(std::filesystem::u8path(input), output, &note, &error)) return failure(error);
  if (!note.empty()) fprintf(stderr, "launcher-pack: note: %s\n", note.c_str());
  return 0;
}

// Parses an on|off setting.
bool parseSwitch(const char *text, int *value) {
  if (text == nullptr) return false;
  const std::string word = text;
  if (word != "on" && word != "off") return false;
  *value = word == "on" ? 1 : 0;
  return true;
}

int runStubJob(PackOptions &options, const FinishSettings &settings, const std::string &appDir,
               const std::string &blockPath) {
  if (appDir.empty() == blockPath.empty()) return usageError("--stub needs APP_DIR or --block BLOCK, not both");
  if (options.output.empty()) return usageError("no output launcher given (-o LAUNCHER)");
  std::string error;
  StubPlan plan;
  if (!prepareLauncher(settings, &plan, &error)) return failure(error);
  // The block is read from its file, or packed into a scratch file beside the output, and
  // streamed into the image: it is never held in memory.
  FILE *block = nullptr;
  uint64_t blockLength = 0;
  std::string blockName = blockPath;
  if (!blockPath.empty()) {
    if (!openBlockFile(blockPath, &block, &blockLength, &error)) return failure("--block: " + error);
  } else {
    options.appDir = std::filesystem::u8path(appDir);
    blockName = appDir;
    std::vector<PackEntry> entries;
    if (!collectEntries(options, &entries, &error)) return failure(error);
    std::filesystem::path scratch = options.output;
    scratch += ".tmp" + std::to_string(currentProcessId()) + ".block";
    block = createScratchFile(scratch);
    if (block == nullptr) return failure("cannot create '" + scratch.u8string() + "': " + strerror(errno));
    if (!writeBlockTo(options, entries, block, &blockLength, &error)) {
      fclose(block);
      return failure(error);
    }
  }
  std::string note;
  const bool finished = finishLauncher(plan, block, blockLength, blockName, options.output, &note, &error);
  fclose(block);
  if (!finished) return failure(error);
  if (!note.empty()) fprintf(stderr, "launcher-pack: note: %s\n", note.c_str());
  return 0;
}

}  // namespace

int runPacker(int argc, char **argv) {
  PackOptions options;
  FinishSettings settings;
  std::string listPath;
  std::string appDir;
  std::string blockPath;
  bool haveOutput = false;
  bool listing = false;
  bool finishing = false;
  bool haveSettings = false;  // a launcher setting, which only --stub takes
  std::string tableJob;  // --toc or --list-toc
  std::string tableInput;
  for (int i = 1; i < argc; ++i) {
    const std::string argument = argv[i];
    const char *value = i + 1 < argc ? argv[i + 1] : nullptr;
    // Takes the option's value, the next argument; false when there is none.
    auto needValue = [&]() {
      if (value == nullptr) return false;
      ++i;
      return true;
    };
    // Takes a launcher text setting's value into *text.
    auto takeText = [&](bool *have, std::string *text) {
      if (!needValue()) return false;
      *have = true;
      *text = value;
      haveSettings = true;
      return true;
    };
    if (argument == "-h" || argument == "--help") {
      fputs(helpText, stdout);
      return 0;
    } else if (argument == "-o" || argument == "--output") {
      if (!needValue()) return usageError(argument + " needs a file name");
      options.output = std::filesystem::u8path(value);
      haveOutput = true;
    } else if (argument == "--main") {
      if (!needValue() || *value == 0) return usageError("--main needs a path relative to APP_DIR");
      options.mainProgram = value;
    } else if (argument == "--level") {
      if (!needValue() || !parseNumber(value, -131072, 22, &options.level)) {
        return usageError("--level needs a number up to 22");
      }
    } else if (argument == "--threads") {
      if (!needValue() || !parseNumber(value, 1, 200, &options.threads)) {
        return usageError("--threads needs a number from 1 to 200");
      }
    } else if (argument == "--window-log") {
      if (!needValue() || !parseNumber(value, 10, 27, &options.windowLog)) {
        return usageError("--window-log needs a number from 10 to 27 (the launcher decodes windows up to 2^27)");
      }
    } else if (argument == "--frame-size") {
      if (!needValue() || !parseByteCount(value, maxFrameSize, &options.frameSize)) {
        return usageError("--frame-size needs a byte count up to 128M (K, M, G suffixes; 0 for one frame)");
      }
    } else if (argument == "--checksum") {
      options.checksum = true;
    } else if (argument == "--quiet") {
      options.quiet = true;
    } else if (argument == "--list") {
      if (!needValue()) return usageError("--list needs a block or launcher file");
      listPath = value;
      listing = true;
    } else if (argument == "--toc" && value != nullptr && (std::string(value) == "on" || std::string(value) == "off")) {
      ++i;
      settings.table = std::string(value) == "on";
      haveSettings = true;
    } else if (argument == "--toc" || argument == "--list-toc") {
      if (!needValue()) return usageError(argument + " needs a file");
      tableJob = argument;
      tableInput = value;
    } else if (argument == "--stub") {
      if (!needValue() || *value == 0) return usageError("--stub needs windows-gui, windows-console, linux or a stub's path");
      settings.stub = value;
      finishing = true;
    } else if (argument == "--block") {
      if (!needValue() || *value == 0) return usageError("--block needs a block file");
      blockPath = value;
    } else if (argument == "--target-spec") {
      if (!takeText(&settings.haveTargetSpec, &settings.targetSpec)) return usageError("--target-spec needs a spec");
    } else if (argument == "--company") {
      if (!takeText(&settings.haveCompany, &settings.company)) return usageError("--company needs a text");
    } else if (argument == "--product") {
      if (!takeText(&settings.haveProduct, &settings.product)) return usageError("--product needs a text");
    } else if (argument == "--version") {
      if (!takeText(&settings.haveVersion, &settings.version)) return usageError("--version needs a.b.c.d");
    } else if (argument == "--icon") {
      if (!needValue() || *value == 0) return usageError("--icon needs an .ico file");
      settings.icon = value;
      haveSettings = true;
    } else if (argument == "--tie-child" || argument == "--progress-window" || argument == "--exec-child") {
      int *flag = argument == "--tie-child" ? &settings.tieChild
                  : argument == "--progress-window" ? &settings.progressWindow : &settings.execChild;
      if (!needValue() || !parseSwitch(value, flag)) return usageError(argument + " needs on or off");
      haveSettings = true;
    } else if (argument.size() > 1 && argument[0] == '-') {
      return usageError("unknown option " + argument);
    } else if (appDir.empty()) {
      appDir = argument;
    } else {
      return usageError("only one APP_DIR may be given");
    }
  }

  std::string error;
  if (options.threads == 0) {
    const unsigned cores = std::thread::hardware_concurrency();
    options.threads = cores == 0 ? 1 : static_cast<int>(cores > 200 ? 200 : cores);
  }
  if (finishing) {
    if (listing || !tableJob.empty()) return usageError("--stub does not go with --list, --toc BLOCK or --list-toc");
    return runStubJob(options, settings, appDir, blockPath);
  }
  if (haveSettings || !blockPath.empty()) {
    return usageError("--block and the launcher settings go with --stub (a block alone has no settings)");
  }
  if (!tableJob.empty()) return runTableJob(tableJob, tableInput, appDir, listing, haveOutput, options.output);
  if (listing) {
    if (!appDir.empty() || haveOutput) return usageError("--list takes a block or launcher and nothing else");
    return runListJob(listPath);
  }
  if (appDir.empty()) return usageError("no APP_DIR given");
  if (!haveOutput || options.output.empty()) return usageError("no output block given (-o BLOCK)");
  options.appDir = std::filesystem::u8path(appDir);

  std::vector<PackEntry> entries;
  if (!collectEntries(options, &entries, &error)) return failure(error);
  if (!writeBlock(options, entries, &error)) return failure(error);
  return 0;
}
