// launcher-pack: command line, help, and the two jobs (pack a folder, list a block).
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "pack.h"
#include "pack_system.h"

namespace {

const char helpText[] =
    "Usage: launcher-pack [options] APP_DIR -o BLOCK\n"
    "       launcher-pack --list BLOCK\n"
    "\n"
    "Packs every regular file below APP_DIR into an attached data block for the launcher: the\n"
    "magic \"ZQV\", one Zstandard frame holding one record per file, three zero bytes and the\n"
    "block's length less 8 as a little-endian 64-bit number. Record names are the paths relative\n"
    "to APP_DIR with backslashes (at most 1023 UTF-16 units). The main program comes first, the\n"
    "other files follow ordered by their UTF-16 names, so the same folder packed with the same\n"
    "options gives the same block byte for byte, whatever the thread count.\n"
    "\n"
    "Content whose CRC-32 is 0 (every empty file among others) is stored with CRC 1: the launcher\n"
    "reads 0 as \"no file on disk\", so a stored 0 would never be unpacked.\n"
    "\n"
    "Options:\n"
    "  -o, --output BLOCK   the block to write (written to a temporary name, then renamed)\n"
    "  --main PATH          the program the launcher starts, relative to APP_DIR; may be left\n"
    "                       out when APP_DIR holds exactly one .exe file at its top\n"
    "  --level N            Zstandard compression level (default 19)\n"
    "  --threads N          compression threads, 1 or more (default: every core)\n"
    "  --window-log N       Zstandard window log, 10 to 27 (default 27; the launcher's decoder\n"
    "                       refuses larger windows)\n"
    "  --checksum           add the frame's content checksum\n"
    "  --quiet              no progress line; without it a terminal on standard error shows\n"
    "                       the bytes and files done and the rate while packing\n"
    "  --list BLOCK         print each entry's name, size and stored CRC-32 (tab-separated) and\n"
    "                       check the whole block\n"
    "  --toc BLOCK          with -o TABLE: write the block's table of contents, which a launcher\n"
    "                       links beside its block to start without decompressing when every\n"
    "                       file is in place (a damaged block gets an empty table, with a note)\n"
    "  --list-toc TABLE     print a table of contents as --list prints a block\n"
    "  -h, --help           this text\n";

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

// --toc BLOCK -o TABLE and --list-toc TABLE, which take nothing else.
int runTableJob(const std::string &job, const std::filesystem::path &input, const std::string &appDir, bool listing,
                bool haveOutput, const std::filesystem::path &output) {
  if (!appDir.empty() || listing) return usageError(job + " takes a file and nothing else");
  std::string error;
  if (job == "--list-toc") {
    if (haveOutput) return usageError("--list-toc takes a table and nothing else");
    fflush(stdout);
    if (!listTableOfContents(input, &error)) return failure(error);
    return 0;
  }
  if (!haveOutput || output.empty()) return usageError("--toc needs the table to write (-o TABLE)");
  std::string note;
  if (!writeTableOfContents(input, output, &note, &error)) return failure(error);
  if (!note.empty()) fprintf(stderr, "launcher-pack: note: %s\n", note.c_str());
  return 0;
}

}  // namespace

int runPacker(int argc, char **argv) {
  PackOptions options;
  std::string listPath;
  std::string appDir;
  bool haveOutput = false;
  bool listing = false;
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
    } else if (argument == "--checksum") {
      options.checksum = true;
    } else if (argument == "--quiet") {
      options.quiet = true;
    } else if (argument == "--list") {
      if (!needValue()) return usageError("--list needs a block file");
      listPath = value;
      listing = true;
    } else if (argument == "--toc" || argument == "--list-toc") {
      if (!needValue()) return usageError(argument + " needs a file");
      tableJob = argument;
      tableInput = value;
    } else if (argument.size() > 1 && argument[0] == '-') {
      return usageError("unknown option " + argument);
    } else if (appDir.empty()) {
      appDir = argument;
    } else {
      return usageError("only one APP_DIR may be given");
    }
  }

  std::string error;
  if (!tableJob.empty()) return runTableJob(tableJob, std::filesystem::u8path(tableInput), appDir, listing, haveOutput, options.output);
  if (listing) {
    if (!appDir.empty() || haveOutput) return usageError("--list takes a block and nothing else");
    fflush(stdout);
    if (!listBlock(std::filesystem::u8path(listPath), &error)) {
      fflush(stdout);
      return failure(error);
    }
    return 0;
  }
  if (appDir.empty()) return usageError("no APP_DIR given");
  if (!haveOutput || options.output.empty()) return usageError("no output block given (-o BLOCK)");
  options.appDir = std::filesystem::u8path(appDir);
  if (options.threads == 0) {
    const unsigned cores = std::thread::hardware_concurrency();
    options.threads = cores == 0 ? 1 : static_cast<int>(cores > 200 ? 200 : cores);
  }

  std::vector<PackEntry> entries;
  if (!collectEntries(options, &entries, &error)) return failure(error);
  if (!writeBlock(options, entries, &error)) return failure(error);
  return 0;
}
