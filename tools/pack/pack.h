// launcher-pack: turns an application folder into an attached data block, and lists a block.
//
// Block: "ZQV", the entry stream in one Zstandard frame or in several frames that each declare
// their content size, three zero bytes, then the little-endian u64 count of the bytes before it. Entry stream: per file a UTF-16LE zero-terminated name
// (relative path, backslashes), u64 size, u32 CRC-32, content; an empty name ends it.
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

constexpr size_t maxNameUnits = 1023;  // the launcher's name buffer holds 1024 units with the zero

// Stream bytes per frame unless --frame-size says otherwise: see --help for why this much.
constexpr uint64_t defaultFrameSize = uint64_t{20} << 20;
// A frame is decoded whole into memory, so it may hold at most what the launcher's decoder window
// holds on the sequential path.
constexpr uint64_t maxFrameSize = uint64_t{128} << 20;

struct PackEntry {
  std::filesystem::path source;  // the file read for the content
  std::u16string name;           // the record's name, backslash-separated
  std::string displayName;       // the same name in UTF-8, for messages
  uint64_t size;                 // size found while collecting (for progress)
};

// The system a finished launcher runs on, which decides how its inputs are checked; none for a
// block written on its own.
enum class StubSystem { none, windows, linuxElf };

struct PackOptions {
  std::filesystem::path appDir;
  std::filesystem::path output;
  std::string mainProgram;  // empty: the only .exe at the top of appDir
  int level = 19;
  int threads = 0;  // 0: all cores
  int windowLog = 27;
  uint64_t frameSize = defaultFrameSize;  // stream bytes per frame at most; 0: one frame
  bool checksum = false;
  bool quiet = false;
  StubSystem system = StubSystem::none;  // names compare as this system compares them
};

// Collects every regular file below options.appDir, the main program first and the rest ordered
// by their UTF-16 names; false with a one-line reason in *error.
bool collectEntries(const PackOptions &options, std::vector<PackEntry> *entries, std::string *error);

// Writes the block for entries to options.output through a temporary name renamed into place;
// false with a reason in *error, leaving no output file.
bool writeBlock(const PackOptions &options, const std::vector<PackEntry> &entries, std::string *error);

// Packs the block for entries into *block, as writeBlock writes it; false with a reason in *error.
bool packBlock(const PackOptions &options, const std::vector<PackEntry> &entries, std::vector<unsigned char> *block,
               std::string *error);

// Returns true when spec is a target spec a launcher can expand by its own text (the rules of
// cmake/target-spec.cmake); false with the reason in *reason.
bool checkTargetSpec(const std::string &spec, std::string *reason);

// checkTargetSpec, then what the launcher's system needs: not empty, its separator only, and
// absolute once expanded (a drive, '/' or a placeholder of an absolute folder first).
bool checkTargetSpecFor(const std::string &spec, StubSystem system, std::string *reason);

// True when head (the first bytes of the main program called name) is a program the system
// starts: a PE image for Windows, an ELF file or a '#!' script for Linux; false with one line.
bool checkMainProgram(StubSystem system, const std::string &name, const std::vector<unsigned char> &head,
                      std::string *error);

// True when output can be written: not a folder, and its folder exists; false with one line
// naming -o.
bool checkOutputPath(const std::filesystem::path &output, std::string *error);

// Refuses names the launcher deletes as its own temporaries and, for a Windows launcher, names
// that would be one file there (differing only in case, or a file and a folder alike); display
// gives each name as messages show it. False with one line in *error.
bool checkNamesForUnpacking(const std::vector<std::u16string> &names, const std::vector<std::string> &display,
                            StubSystem system, std::string *error);

struct ListedEntry {
  std::u16string name;
  uint64_t size;
  uint32_t storedCrc;
};

// Prints every entry of the block (name, size, CRC-32) and checks the block end to end; false
// with a reason in *error. With listed, the entries are collected there instead of printed.
bool listBlock(const std::filesystem::path &block, std::string *error, std::vector<ListedEntry> *listed = nullptr);

// listBlock over a block in memory; blockName names it in messages. With firstContent, the first
// entry's content is kept there too (its first firstContentMax bytes or so, at most).
bool listBlockBytes(const std::vector<unsigned char> &block, const std::string &blockName, std::string *error,
                    std::vector<ListedEntry> *listed = nullptr, std::vector<unsigned char> *firstContent = nullptr);

constexpr uint64_t firstContentMax = uint64_t{512} << 20;

// Returns the number of Zstandard frames between a block's magic and its trailer; 0 when they do
// not read as frames.
size_t countFrames(const std::vector<unsigned char> &block);

// Sets *table to the table of contents of block and returns true; a block that does not read
// cleanly to its end, or holds no entries, gets an empty table (false), with the reason in *note.
bool makeTableOfContents(const std::vector<unsigned char> &block, const std::string &blockName,
                         std::vector<unsigned char> *table, std::string *note);

// makeTableOfContents for a block listBlockBytes has listed: reads, reason and entries as it gave them.
bool makeTableOfContentsFrom(const std::vector<unsigned char> &block, const std::string &blockName, bool reads,
                             const std::string &reason, const std::vector<ListedEntry> &entries,
                             std::vector<unsigned char> *table, std::string *note);

// Writes the table of contents of block to output (the launcher links it beside the block). A
// block that does not read cleanly to its end gets an empty table, with the reason in *note;
// false with a reason in *error when the table cannot be written.
bool writeTableOfContents(const std::filesystem::path &block, const std::filesystem::path &output, std::string *note,
                          std::string *error);

// Prints a table of contents (tableName in messages) as --list prints a block; false with a
// reason in *error.
bool listTableOfContents(const std::vector<unsigned char> &table, const std::string &tableName, std::string *error);

// Reads a whole file into *bytes; false with a reason naming it in *error.
bool readWholeFile(const std::filesystem::path &path, std::vector<unsigned char> *bytes, std::string *error);

// readWholeFile for a path given as UTF-8 text (a command-line value), whatever the system's code page.
bool readWholeFile(const std::string &path, std::vector<unsigned char> *bytes, std::string *error);

// Writes bytes to path through a temporary name renamed into place, so an interrupted or failed
// run leaves no half file and no temporary; executable adds the execute permissions.
bool writeFileAtomically(const std::filesystem::path &path, const std::vector<unsigned char> &bytes, bool executable,
                         std::string *error);

// Starts the progress line on standard error when shown (a terminal and no --quiet).
void progressBegin(bool shown, uint64_t totalBytes, size_t totalFiles);

// Redraws the progress line with what is done, at most a few times a second.
void progressUpdate(uint64_t doneBytes, size_t doneFiles);

// Ends the progress line: the final figures when completed, then a newline.
void progressEnd(bool completed, uint64_t doneBytes, size_t doneFiles);

// The CRC stored for content: its CRC-32, with 0 stored as 1 (the launcher reads 0 as "no file").
uint32_t storedCrc(uint32_t crc);


// A file being written under a temporary name beside its target.
struct OutputFile {
  std::filesystem::path target;
  std::filesystem::path temporary;
  FILE *file = nullptr;
};

// Creates output's temporary file for target, removed should the run be interrupted; false with
// a reason in *error.
bool beginOutput(const std::filesystem::path &target, OutputFile *output, std::string *error);

// Closes output; when ok, syncs it and renames it over its target first. Returns whether the
// target now holds it; otherwise the temporary file is gone and, if ok was true, *error says why
// (naming the output as what).
bool finishOutput(OutputFile *output, bool ok, const std::string &what, std::string *error);
