// launcher-pack: command line, help, and the two jobs (pack a folder, list a block).
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <utility>

#include "data/launcher_region.h"
#include "manifest_level.h"
#include "pack.h"
#include "pack_system.h"
#include "platform/posix_text.h"
#include "inspect_launcher.h"
#include "stub_image.h"

namespace {

const char helpText[] =
    "Usage: launcher-pack [options] APP_DIR --stub STUB -o LAUNCHER [launcher settings]\n"
    "       launcher-pack --block BLOCK --stub STUB -o LAUNCHER [launcher settings]\n"
    "       launcher-pack [options] APP_DIR -o BLOCK\n"
    "       launcher-pack --info LAUNCHER [--json]\n"
    "       launcher-pack --list BLOCK|LAUNCHER [--json]\n"
    "       launcher-pack --extract LAUNCHER -o DIR\n"
    "       launcher-pack --verify LAUNCHER\n"
    "\n"
    "Turns an application folder into one file that runs it: a launcher that, started, unpacks\n"
    "the files into a folder of this user's (a later start that finds them in place unpacks\n"
    "nothing) and runs the main program with the caller's arguments, then ends with its exit\n"
    "status. The packer packs every regular file below APP_DIR into a block (a symbolic link\n"
    "that stays inside it as a link, except for a Windows stub, which gets copies)\n"
    "(Zstandard frames), and finishes a prebuilt launcher (a stub: windows-gui, windows-console\n"
    "or linux) with the block, its table of contents and the settings below, no compiler needed.\n"
    "\n"
    "Commands:\n"
    "  APP_DIR --stub STUB -o LAUNCHER   pack a folder into a finished launcher\n"
    "  --block BLOCK --stub STUB -o LAUNCHER   finish a launcher around a ready block\n"
    "  APP_DIR -o BLOCK     pack a folder into a block alone\n"
    "  --info LAUNCHER      show its settings, fixed arguments, files, frames and sizes, and the\n"
    "                       folder it unpacks into for this user on this system (a launcher for\n"
    "                       the other system says so instead); --json: one JSON document\n"
    "  --list FILE          each entry's name, size and stored CRC-32 (a link's text after '->');\n"
    "                       --json: one JSON document\n"
    "  --extract LAUNCHER -o DIR  its files into DIR (new, or an empty folder), each checked as a\n"
    "                       start checks it (size and CRC-32); nothing is run. A name that would\n"
    "                       leave DIR, or a damaged file, stops it with status 1\n"
    "  --verify LAUNCHER    check the whole region: every record decoded and checked against\n"
    "                       its CRC-32, and against the table of contents; status 0, or 1 with\n"
    "                       a line naming what is damaged\n"
    "  --toc, --list-toc    write or print a table of contents (see below)\n"
    "\n"
    "With --stub, a Windows stub gets the block and settings as its payload section, with the\n"
    "version resource and icon replaced and the headers fixed, so it can be signed afterwards (a\n"
    "signed stub is refused: sign the finished launcher). A Linux stub gets them after its file.\n"
    "A finished launcher may stand as the stub on either system: its own flags, fixed arguments\n"
    "and icon are then the defaults. The same inputs always give the same bytes.\n"
    "\n"
    "Every input is checked before anything is packed, against the system the stub runs on: the\n"
    "spec (its separator, absolute once expanded), the main program (a GUI or console PE\n"
    "program, no DLL, for Windows; an ELF program, no shared library, or a '#!' script for\n"
    "Linux; its name compared as that system compares names), the names (for Windows none that\n"
    "is a device such as CON, AUX, NUL, COM1 or LPT1 with any extension, holds <>:\"|?* or a\n"
    "control character, or ends with a dot or a space), the\n"
    "texts (a Windows version resource holds at most 65535 bytes of them), the icon (each image\n"
    "the size its directory lists), the stub (a Linux trailer must name a region between the ELF\n"
    "file and itself) and the output (not a folder, in a folder that exists, outside APP_DIR and\n"
    "none of the inputs by any path).\n"
    "\n"
    "Options:\n"
    "  -o, --output FILE    the block or launcher to write (written to a temporary name, then\n"
    "                       renamed; nothing is left on an error)\n"
    "  --main PATH          the program the launcher starts, relative to APP_DIR (compared\n"
    "                       ignoring case for a Windows stub); may be left out when APP_DIR\n"
    "                       holds exactly one .exe file at its top, except for a Linux stub\n"
    "  --exclude GLOB       leave out what GLOB matches (repeatable), matched on the names as\n"
    "                       stored: relative paths with '\\' between folders ('/' in GLOB stands\n"
    "                       for it), letter case counting. '?' matches one character other than\n"
    "                       '\\', '*' any run of them (within one name), '**' any run at all and\n"
    "                       '**/' any folders or none: --exclude '**/*.pyc' leaves out every .pyc\n"
    "                       file, --exclude 'lib/*.a' those directly in lib. A pattern matching a\n"
    "                       folder leaves out all of it (a symbolic link left out is not\n"
    "                       followed). The main program cannot be left out (an error)\n"
    "  --level N            Zstandard compression level (default 19)\n"
    "  --threads N          compression threads, 1 to 200 (default: every core, at most 200):\n"
    "                       frames are compressed at once, each alone, so the bytes do not\n"
    "                       depend on N; fewer run at once when their compressors and the\n"
    "                       frames they hold until written would take more than about 448 MiB\n"
    "                       together (at level 19, three frames of 32M or less)\n"
    "  --window-log N       Zstandard window log, 10 to 27 (default 27; the launcher's decoder\n"
    "                       refuses larger windows)\n"
    "  --frame-size SIZE    cut the record stream into frames of about SIZE bytes each (a\n"
    "                       number with an optional K or M suffix, up to 128M; 0: one frame).\n"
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
    "                       --frame-size the packer tries frames from 128M down to 4M, and the\n"
    "                       sizes that give each of a launcher's 8 decoding threads a frame (or\n"
    "                       every second or fourth one), where such a frame holds 1M or more or\n"
    "                       256 files or more on average, at level 3 with long-distance\n"
    "                       matching (quick beside level 19), and of\n"
    "                       the plans whose block there is at most 2.5 % larger than with 128M\n"
    "                       frames takes the fewest frames that still give every decoding thread\n"
    "                       one, else the most frames; --frame-size 0 gives the smallest block.\n"
    "                       A launcher holds at most 128 MiB of frames at once\n"
    "  --checksum           add each frame's content checksum (the default)\n"
    "  --quiet              no progress line and no line on success; without it a terminal on\n"
    "                       standard error shows the bytes and files done and the rate while\n"
    "                       packing, and standard error gets one line at the end: the output,\n"
    "                       its size, files, frames and the time taken\n"
    "  --list FILE          print each entry's name, size and stored CRC-32 (tab-separated) and\n"
    "                       check the whole block; FILE is a block or a finished launcher, whose\n"
    "                       table of contents and region checksum are checked against it too\n"
    "  --json               with --list or --info: one JSON document instead of lines\n"
    "  --toc BLOCK          with -o TABLE: write the block's table of contents, which a launcher\n"
    "                       carries beside its block to start without decompressing when every\n"
    "                       file is in place (a damaged block gets an empty table, with a note)\n"
    "  --list-toc FILE      print a table of contents, or a finished launcher's, as --list\n"
    "                       prints a block, then, after an empty line, the block's frames (place\n"
    "                       and length in the block, place and length in the record stream) when\n"
    "                       it lists them\n"
    "  -h, --help           this text\n"
    "  --version            alone: print the packer's version\n"
    "\n"
    "Launcher settings (with --stub; the defaults name the application, not this packer):\n"
    "  --stub STUB          windows-gui, windows-console, linux, or a stub's path; a name is\n"
    "                       looked up in stubs/ beside the packer, then in\n"
    "                       ../share/app-launcher/stubs/, then beside the packer itself\n"
    "  --block BLOCK        a ready block (carried byte for byte) instead of APP_DIR: it is\n"
    "                       decoded whole, every record's size and CRC-32 checked, and refused\n"
    "                       unless it reads clean to its end; then checked as a folder is, its\n"
    "                       first entry being the main program\n"
    "  --unchecked-block    carry a --block that does not read or whose launcher could not\n"
    "                       start, with a note (for tests of a launcher's own checks)\n"
    "  --target-spec SPEC   where the launcher unpacks; an unknown or empty placeholder, a stray\n"
    "                       brace, the other system's separator or a relative spec is refused.\n"
    "                       Default: {CACHE_DIR}\\{COMPANY}\\{PRODUCT}\\{VERSION} (with '/' for a\n"
    "                       Linux stub) when --company and --product are both given, so the\n"
    "                       application's versions share one home where a new one removes the\n"
    "                       old; else \\ID follows, ID being the block's CRC-32 in 8 hex digits,\n"
    "                       so two applications never share a folder (texts read from a program\n"
    "                       are its runtime's as often as the application's); a company or\n"
    "                       product text that cannot be a folder name is written in with '_'\n"
    "                       for what it cannot hold\n"
    "  --company TEXT       CompanyName of the version resource, and {COMPANY}. Default: the main\n"
    "                       program's CompanyName (Windows programs), else the product (the\n"
    "                       --product text when given)\n"
    "  --product TEXT       ProductName and FileDescription, and {PRODUCT}. Default: the main\n"
    "                       program's ProductName, else its FileDescription, else its file name\n"
    "                       without the extension\n"
    "  --version A.B.C.D    FileVersion and ProductVersion, and {VERSION}: four numbers of 0 to\n"
    "                       65535 without leading zeros. Default: the main program's file\n"
    "                       version, else 1.0.0.0\n"
    "  --icon FILE.ico      the application icon (Windows; a Linux stub only checks the file).\n"
    "                       Default: the main program's first icon, else the stub's\n"
    "  --execution-level asInvoker|highestAvailable|requireAdministrator  the level the\n"
    "                       launcher's manifest asks Windows for (requestedExecutionLevel).\n"
    "                       Default: the main program's manifest's, with its uiAccess, so a\n"
    "                       program that needs elevation starts; else the stub's (asInvoker)\n"
    "  --tie-child on|off   the child ends when the launcher is killed (default: the stub's)\n"
    "  --progress-window on|off  a GUI launcher shows a window while a long first start unpacks\n"
    "                       (default: the stub's)\n"
    "  --exec-child on|off  the launcher becomes its child in place where the system allows\n"
    "                       (default: the stub's)\n"
    "  --clean-old-versions on|off  a first start of a new version removes the application's\n"
    "                       other versions that nothing runs from (default on; only where the\n"
    "                       target spec's last folder holds {VERSION}, {FILE_VERSION} or\n"
    "                       {PRODUCT_VERSION})\n"
    "  --arg TEXT           a fixed argument the child gets after its program path and before\n"
    "                       the launcher's own arguments (repeatable, kept in order; given, they\n"
    "                       replace the stub's, else a finished launcher's carry over). Each\n"
    "                       {TARGET_DIR} in it stands for the full path of the folder the files\n"
    "                       were unpacked into; on Windows it is quoted so the child gets it back\n"
    "                       as it is. E.g. --main node.exe --arg \"{TARGET_DIR}\\app\\index.js\"\n"
    "  --toc on|off         carry the block's table of contents (default on; off: every start\n"
    "                       reads the block)\n"
    "\n"
    "Names that differ only in case (and a file and a folder alike) are refused for a Windows\n"
    "stub, where they would be one file; a Linux stub and a block alone take them.\n"
    "\n"
    "The block: the magic \"ZQV\", Zstandard frames holding one record per file, three zero\n"
    "bytes and the block's length less 8 as a little-endian 64-bit number. Record names are the\n"
    "paths relative to APP_DIR with backslashes (at most 1023 UTF-16 units). The main program\n"
    "comes first, the other files follow ordered by their UTF-16 names, each copy of a file (see\n"
    "--frame-size) right after the first, so the same folder packed with the same options gives\n"
    "the same block byte for byte, whatever the thread count.\n"
    "\n"
    "Content whose CRC-32 is 0 (every empty file among others) is stored with CRC 1: the launcher\n"
    "reads 0 as \"no file on disk\", so a stored 0 would never be unpacked.\n";

// Status 1 means the job itself failed, 2 that the command line was wrong; 0 is success. Scripts
// can tell the cases apart by it.
constexpr int statusFailure = 1;
constexpr int statusUsage = 2;

// Returns the status so that a caller can report and leave in one statement. failure below works
// the same way for errors met while doing the job.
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
  // An empty text has to be refused here: strtol would give 0 and leave end at the terminating
  // zero, which the check below would take for a valid number.
  if (text == nullptr || *text == 0) return false;
  char *end = nullptr;
  errno = 0;
  const long parsed = strtol(text, &end, 10);
  // errno catches a number too large for long, and *end catches trailing characters, so \"19x\" is
  // refused. *value stays untouched on failure, and the range check before the cast keeps the int
  // from being cut, as callers pass limits that fit.
  if (errno != 0 || *end != 0 || parsed < minimum || parsed > maximum) return false;
  *value = static_cast<int>(parsed);
  return true;
}

// Parses a byte count: a whole decimal number with an optional K or M suffix (powers of 1024),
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
    InspectedFile file;
    if (!readInspectedFile(input, &file, &error)) return failure(error);
    const std::vector<unsigned char> table =
        file.isImage ? std::vector<unsigned char>(file.region.table, file.region.table + file.region.tableLength)
                     : file.bytes;
    fflush(stdout);
    if (!listTableOfContents(table, input, &error)) return failure(error);
    if (!file.regionDamage.empty()) return failure(file.regionDamage);
    return 0;
  }
  if (!haveOutput || output.empty()) return usageError("--toc needs the table to write (-o TABLE)");
  if (!checkOutputPath(output, &error)) return failure(error);
  if (!checkOutputIsNoInput(output, {{"--toc '" + input + "'", std::filesystem::u8path(input)}}, {}, &error)) {
    return failure(error);
  }
  std::string note;
  if (!writeTableOfContents(std::filesystem::u8path(input), output, &note, &error)) return failure(error);
  if (!note.empty()) fprintf(stderr, "launcher-pack: note: %s\n", note.c_str());
  return 0;
}

// Parses an on|off setting.
bool parseSwitch(const char *text, int *value) {
  if (text == nullptr) return false;
  const std::string word = text;
  // The words are compared exactly, so \"On\" or \"1\" is refused. *value is written only for a
  // valid word and keeps its default otherwise.
  if (word != "on" && word != "off") return false;
  *value = word == "on" ? 1 : 0;
  return true;
}

// Reads the first count bytes of path (fewer when it is shorter); false when it cannot be read.
bool readHead(const std::filesystem::path &path, size_t count, std::vector<unsigned char> *bytes) {
  FILE *file = openFile(path, "rb");
  if (file == nullptr) return false;
  bytes->resize(count);
  // The vector is made large enough for fread and then cut to what was read: with count 4, a file
  // of 2 bytes leaves 2 bytes. Callers must therefore check the length before looking at a fixed
  // position.
  bytes->resize(fread(bytes->data(), 1, count, file));
  fclose(file);
  return true;
}

// The files of the application folder as inputs the output may not be.
std::vector<NamedInput> inputsOf(const std::vector<PackEntry> &entries) {
  std::vector<NamedInput> inputs;
  inputs.reserve(entries.size());
  for (const PackEntry &entry : entries) {
    inputs.push_back({"the file '" + entry.displayName + "' of the application folder", entry.source});
  }
  return inputs;
}

// The one line on success: what was written, how large, of how many files and frames, how fast.
// what, and where the launcher unpacks when that is worth telling (folder, with its comma).
void reportSuccess(const PackOptions &options, const char *what, size_t files, size_t frames,
                   std::chrono::steady_clock::time_point started, const std::string &folder = "") {
  if (options.quiet) return;
  std::error_code code;
  const uint64_t size = std::filesystem::file_size(options.output, code);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  fprintf(stderr, "launcher-pack: wrote %s '%s': %" PRIu64 " bytes, %zu files, %zu frames%s, %.1f s\n", what,
          options.output.u8string().c_str(), size, files, frames, folder.c_str(), seconds);
}

// The first bytes of a Linux main program read at first: its ELF headers, nearly always.
constexpr uint64_t elfHeadBytes = 64 << 10;

// Checks a ready block as listBlockFile read it into plan, mainBytes its first entry's first
// bytes: it must read whole and clean, and be one a launcher on system can start (its names and
// main program); *mainName gets its first entry's name. Names Windows merges are only noted, as
// is every failure when unchecked. False with one line in *error.
bool checkReadyBlock(const StubPlan &plan, const std::string &blockPath, StubSystem system, bool unchecked,
                     const std::vector<unsigned char> &mainBytes, std::string *mainName, std::string *error) {
  const auto refuseOrNote = [&](const std::string &text) {
    if (!unchecked) {
      *error = "--block '" + blockPath + "': " + text + " (--unchecked-block carries it all the same)";
      return false;
    }
    fprintf(stderr, "launcher-pack: note: --block '%s': %s\n", blockPath.c_str(), text.c_str());
    return true;
  };
  if (!plan.listReads) return refuseOrNote("it does not read whole and clean: " + plan.listReason);
  if (plan.entries.empty()) return refuseOrNote("it holds no files, so its launcher has no program to start");
  std::vector<std::u16string> names;
  std::vector<std::string> display;
  for (const ListedEntry &entry : plan.entries) {
    std::string shown;
    utf16ToUtf8(entry.name.c_str(), &shown);
    std::replace(shown.begin(), shown.end(), '\\', '/');  // as names from a folder are shown
    names.push_back(entry.name);
    display.push_back(shown);
  }
  *mainName = display[0];
  if (system == StubSystem::windows &&
      std::any_of(plan.entries.begin(), plan.entries.end(), [](const ListedEntry &e) { return e.link; })) {
    if (!refuseOrNote("it holds symbolic links, which a Windows launcher cannot make")) return false;
  }
  std::string reason;
  if (!checkNamesWindowsHolds(names, display, system, &reason) ||
      !checkMainProgram(system, *mainName, mainBytes, &reason)) {
    return refuseOrNote(reason);
  }
  // Two names Windows takes for one file: the launcher starts, with one of the two files.
  if (!checkNamesForUnpacking(names, display, system, &reason)) {
    fprintf(stderr, "launcher-pack: note: --block '%s': %s\n", blockPath.c_str(), reason.c_str());
  }
  return true;
}

int runStubJob(PackOptions &options, const FinishSettings &settings, const std::string &appDir,
               const std::string &blockPath, std::chrono::steady_clock::time_point started) {
  if (appDir.empty() == blockPath.empty()) return usageError("--stub needs APP_DIR or --block BLOCK, not both");
  if (options.output.empty()) return usageError("no output launcher given (-o LAUNCHER)");
  std::string error;
  if (!checkOutputPath(options.output, &error)) return failure(error);
  StubPlan plan;
  if (!prepareLauncher(settings, &plan, &error)) return failure(error);
  // Before anything is read or packed: the output replaces its file only once it is complete,
  // and an input replaced then would be lost.
  std::vector<NamedInput> inputs = {{"--stub '" + plan.stubName + "'", std::filesystem::u8path(plan.stubName)}};
  if (!settings.icon.empty()) inputs.push_back({"--icon '" + settings.icon + "'", std::filesystem::u8path(settings.icon)});
  if (!blockPath.empty()) inputs.push_back({"--block '" + blockPath + "'", std::filesystem::u8path(blockPath)});
  if (!checkOutputIsNoInput(options.output, inputs, std::filesystem::u8path(appDir), &error)) return failure(error);
  options.system = plan.windows ? StubSystem::windows : StubSystem::linuxElf;
  // The block is read from its file, or packed into a scratch file beside the output, and
  // streamed into the image: it is never held in memory.
  FILE *block = nullptr;
  uint64_t blockLength = 0;
  size_t frames = 0;
  std::string blockName = blockPath;
  std::string mainName;
  std::vector<unsigned char> mainBytes;
  std::vector<PackEntry> entries;
  size_t packedFiles = 0;
  // A Windows program's resources give the defaults; a Linux one is told apart by its headers,
  // read further when they lie beyond its first bytes.
  const uint64_t mainBytesWanted = plan.windows ? firstContentMax : elfHeadBytes;
  if (!blockPath.empty()) {
    if (!openBlockFile(blockPath, &block, &blockLength, &error)) return failure("--block: " + error);
    // A ready block is decoded whole, every record's size and CRC-32 checked, before it is carried.
    plan.listed = true;
    plan.listReads = listBlockFile(block, blockLength, blockPath, &plan.listReason, &plan.entries, &plan.frames,
                                   &mainBytes, mainBytesWanted);
    if (!plan.listReads && ferror(block)) {
      fclose(block);
      return failure("--block: " + plan.listReason);
    }
    if (plan.listReads && !plan.entries.empty()) {
      const uint64_t needed = mainProgramBytesNeeded(options.system, mainBytes);
      std::vector<ListedEntry> again;  // read once more for the first entry's bytes only
      if (needed > mainBytes.size() && needed <= firstContentMax &&
          !listBlockFile(block, blockLength, blockPath, &error, &again, nullptr, &mainBytes, needed)) {
        fclose(block);
        return failure("--block: " + error);
      }
    }
    frames = plan.listReads ? plan.frames.size() : 0;
    if (!checkReadyBlock(plan, blockPath, options.system, settings.uncheckedBlock, mainBytes, &mainName, &error)) {
      fclose(block);
      return failure(error);
    }
  } else {
    options.appDir = std::filesystem::u8path(appDir);
    blockName = appDir;
    std::string linkNote;
    if (!collectEntries(options, &entries, &error, &linkNote)) return failure(error);
    if (!linkNote.empty()) fprintf(stderr, "launcher-pack: note: %s\n", linkNote.c_str());
    if (!checkOutputIsNoInput(options.output, inputsOf(entries), {}, &error)) return failure(error);
    mainName = entries[0].displayName;
    const size_t wanted = static_cast<size_t>(std::min(entries[0].size, mainBytesWanted));
    if (!readHead(entries[0].source, wanted, &mainBytes)) return failure("cannot read the main program '" + mainName + "'");
    const uint64_t needed = std::min(mainProgramBytesNeeded(options.system, mainBytes), entries[0].size);
    if (needed > mainBytes.size() && needed <= firstContentMax &&
        !readHead(entries[0].source, static_cast<size_t>(needed), &mainBytes)) {
      return failure("cannot read the main program '" + mainName + "'");
    }
    if (!checkMainProgram(options.system, mainName, mainBytes, &error)) return failure(error);
  }
  std::string note;
  if (!settleProgramDefaults(&plan, mainName, mainBytes, &note, &error)) {
    if (block != nullptr) fclose(block);
    return failure(error);
  }
  if (!note.empty()) fprintf(stderr, "launcher-pack: note: %s\n", note.c_str());
  mainBytes = std::vector<unsigned char>();
  if (blockPath.empty()) {
    removeAbandonedScratchFiles(options.output);
    block = createScratchFile(scratchPathFor(options.output, ".block"));
    if (block == nullptr) return failure("cannot write '" + options.output.u8string() + "': " + strerror(errno));
    WrittenBlock written;
    packedFiles = entries.size();
    if (!writeBlockTo(options, std::move(entries), block, &written, &error)) {
      fclose(block);
      return failure(error);
    }
    blockLength = written.length;
    frames = written.frames;
    plan.blockCrc = written.crc;
    plan.haveBlockCrc = true;
  }
  const bool finished = finishLauncher(plan, block, blockLength, blockName, options.output, &note, &error);
  fclose(block);
  if (!finished) return failure(error);
  if (!note.empty()) fprintf(stderr, "launcher-pack: note: %s\n", note.c_str());
  const size_t files = blockPath.empty() ? packedFiles : plan.entries.size();
  // A folder of its own is safe but keeps every version: say how to give them one home.
  const std::string folder = plan.defaultSpec && plan.folderOfItsOwn
                                 ? ", unpacking into a folder of this block's own (--company and --product give "
                                   "the application's versions one home, where a new one removes the old)"
                                 : "";
  reportSuccess(options, "the launcher", files, frames, started, folder);
  return 0;
}

}  // namespace

int runPacker(int argc, char **argv) {
  const auto started = std::chrono::steady_clock::now();
  // Alone, --version asks for the packer's own; with a stub it is the launcher's setting.
  if (argc == 2 && std::string(argv[1]) == "--version") {
    printf("launcher-pack %s\n", LAUNCHER_PACK_VERSION);
    return 0;
  }
  PackOptions options;
  FinishSettings settings;
  std::string listPath;
  std::string appDir;
  std::string blockPath;
  bool haveOutput = false;
  bool listing = false;
  bool finishing = false;
  std::string firstSetting;  // the first launcher setting given, which only --stub takes
  std::string tableJob;  // --toc or --list-toc
  std::string tableInput;
  std::string inspectJob;  // --info, --extract or --verify
  std::string inspectPath;
  bool json = false;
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
      if (firstSetting.empty()) firstSetting = argument;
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
        return usageError("--frame-size needs a byte count up to 128M (K or M suffix; 0 for one frame)");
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
      if (firstSetting.empty()) firstSetting = "--toc " + std::string(value);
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
    } else if (argument == "--execution-level") {
      if (!needValue() || !isExecutionLevel(value)) {
        return usageError("--execution-level needs asInvoker, highestAvailable or requireAdministrator");
      }
      settings.executionLevel = value;
      if (firstSetting.empty()) firstSetting = argument;
    } else if (argument == "--unchecked-block") {
      settings.uncheckedBlock = true;
      if (firstSetting.empty()) firstSetting = argument;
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
      if (firstSetting.empty()) firstSetting = argument;
    } else if (argument == "--tie-child" || argument == "--progress-window" || argument == "--exec-child") {
      int *flag = argument == "--tie-child" ? &settings.tieChild
                  : argument == "--progress-window" ? &settings.progressWindow : &settings.execChild;
      if (!needValue() || !parseSwitch(value, flag)) return usageError(argument + " needs on or off");
      if (firstSetting.empty()) firstSetting = argument;
    } else if (argument == "--clean-old-versions") {
      if (!needValue() || !parseSwitch(value, &settings.cleanOldVersions)) return usageError(argument + " needs on or off");
      if (firstSetting.empty()) firstSetting = argument;
    } else if (argument == "--info" || argument == "--extract" || argument == "--verify") {
      if (!needValue() || *value == 0) return usageError(argument + " needs a launcher or block file");
      if (!inspectJob.empty()) return usageError(inspectJob + " and " + argument + " do not go together");
      inspectJob = argument;
      inspectPath = value;
    } else if (argument == "--json") {
      json = true;
    } else if (argument == "--exclude") {
      if (!needValue() || *value == 0) return usageError("--exclude needs a pattern");
      options.excludes.push_back(value);
    } else if (argument == "--arg") {
      if (!needValue()) return usageError("--arg needs a text (an empty one is \"\")");
      settings.haveFixedArguments = true;
      settings.fixedArguments.push_back(value);
      if (firstSetting.empty()) firstSetting = argument;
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
  if (!inspectJob.empty()) {
    if (finishing || listing || !tableJob.empty() || !appDir.empty() || !firstSetting.empty() || !blockPath.empty() ||
        !options.excludes.empty()) {
      return usageError(inspectJob + " takes a launcher" + (inspectJob == "--extract" ? " and -o DIR" : "") +
                        (inspectJob == "--info" ? " (and --json)" : "") + ", nothing else");
    }
    if (json && inspectJob != "--info") return usageError("--json goes with --info or --list");
    if (inspectJob == "--extract") {
      if (!haveOutput || options.output.empty()) return usageError("--extract needs the folder to write (-o DIR)");
      return runExtractJob(inspectPath, options.output);
    }
    if (haveOutput) return usageError(inspectJob + " writes nothing: -o does not go with it");
    return inspectJob == "--info" ? runInfoJob(inspectPath, json) : runVerifyJob(inspectPath);
  }
  if (json && !listing) return usageError("--json goes with --info or --list");
  if (!options.excludes.empty() && appDir.empty()) return usageError("--exclude goes with packing an APP_DIR");
  if (finishing) {
    if (listing || !tableJob.empty()) return usageError("--stub does not go with --list, --toc BLOCK or --list-toc");
    return runStubJob(options, settings, appDir, blockPath, started);
  }
  if (!firstSetting.empty() || !blockPath.empty()) {
    const std::string given = blockPath.empty() ? firstSetting : "--block";
    return usageError(given + " goes with --stub: without --stub the output is a block, which carries no launcher "
                              "settings");
  }
  if (!tableJob.empty()) return runTableJob(tableJob, tableInput, appDir, listing, haveOutput, options.output);
  if (listing) {
    if (!appDir.empty() || haveOutput) return usageError("--list takes a block or launcher and nothing else");
    return runListJob(listPath, json);
  }
  if (appDir.empty()) return usageError("no APP_DIR given");
  if (!haveOutput || options.output.empty()) return usageError("no output block given (-o BLOCK)");
  if (!checkOutputPath(options.output, &error)) return failure(error);
  options.appDir = std::filesystem::u8path(appDir);
  if (!checkOutputIsNoInput(options.output, {}, options.appDir, &error)) return failure(error);

  std::vector<PackEntry> entries;
  if (!collectEntries(options, &entries, &error)) return failure(error);
  if (!checkOutputIsNoInput(options.output, inputsOf(entries), {}, &error)) return failure(error);
  WrittenBlock written;
  const size_t files = entries.size();
  if (!writeBlock(options, std::move(entries), &written, &error)) return failure(error);
  reportSuccess(options, "the block", files, written.frames, started);
  return 0;
}
