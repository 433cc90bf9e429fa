// launcher-pack: turns an application folder into an attached data block, and lists a block.
//
// Block: "ZQV", the entry stream in one Zstandard frame or in several frames that each declare
// their content size, three zero bytes, then the little-endian u64 count of the bytes before it. Entry stream: per file a UTF-16LE zero-terminated name
// (relative path, backslashes), u64 size, u32 CRC-32, content; an empty name ends it. A symbolic
// link's record has the top bit of its size set (linkRecordMarker) and its text as content.
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

constexpr size_t maxNameUnits = 1023;  // the launcher's name buffer holds 1024 units with the zero

// --frame-size not given: the packer tries several cut plans at a fast level and takes the one
// with the most frames that costs little (see --help).
constexpr uint64_t chosenFrameSize = UINT64_MAX;
// A frame is decoded whole into memory, so it may hold at most what the launcher's decoder window
// holds on the sequential path.
constexpr uint64_t maxFrameSize = uint64_t{128} << 20;

struct PackEntry {
  std::filesystem::path source;  // the file read for the content
  std::u16string name;           // the record's name, backslash-separated
  std::string displayName;       // the same name in UTF-8, for messages
  uint64_t size;                 // size found while collecting
  uint32_t crc = 0;              // the content's CRC-32, found by checksumEntries
  // A symbolic link kept as one: its record's content is linkText in UTF-16LE, its size theirs.
  bool link = false;
  std::vector<unsigned char> linkText;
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
  uint64_t frameSize = chosenFrameSize;  // stream bytes per frame, about; 0: one frame
  // Each frame carries its content's checksum, so a block is checked whole even without a table.
  bool checksum = true;
  bool quiet = false;
  StubSystem system = StubSystem::none;  // names compare as this system compares them
  std::vector<std::string> excludes;     // --exclude patterns, matched on the stored names
};

// Returns true when name (an entry name as stored, backslash-separated) matches pattern, in which
// '/' stands for '\', '?' for one character other than '\', '*' for any run of them, "**" for any
// run at all and "**\" for any folders, none included.
bool matchesExcludePattern(const std::u16string &name, const std::u16string &pattern);

// Returns the first of patterns (UTF-8) that leaves name out, matching it or a folder it lies in;
// empty when none does.
std::string excludingPattern(const std::u16string &name, const std::vector<std::string> &patterns);

// Collects every regular file below options.appDir (less what options.excludes leaves out), the main program first and the rest ordered
// by their UTF-16 names; false with a one-line reason in *error.
// Symbolic links that stay inside the folder by their text are kept as links (their records'
// content the link's text), except for a Windows launcher, which gets copies, said in *note; the
// main program is always a file.
bool collectEntries(const PackOptions &options, std::vector<PackEntry> *entries, std::string *error,
                    std::string *note = nullptr);

// Reads every entry's file once, on up to threads threads, and sets its crc (a record carries the
// CRC before the content), updating the progress line as it reads; false with one line naming a
// file that cannot be read or that is no longer the size it was collected at.
bool checksumEntries(std::vector<PackEntry> *entries, int threads, std::string *error);

// Moves each file of the same size and CRC-32 as an earlier one (from minGroupedSize bytes) right
// after the last of them, so copies follow each other; the rest keeps its order, the first entry
// stays first.
void groupIdenticalEntries(std::vector<PackEntry> *entries);
constexpr uint64_t minGroupedSize = 4096;

// Returns the stream offsets at which the frames of entries' stream end, the last being the
// stream's length: frames of about frameSize bytes, no cut inside a run of identical files that
// one frame can hold, no frame above maxFrameSize; one frame when frameSize is 0 or the stream no
// longer than it.
std::vector<uint64_t> planFrameEnds(const std::vector<PackEntry> &entries, uint64_t frameSize);

// Returns the plan ends with each frame longer than share cut where it holds the records of files
// of at least share bytes (not copies of a neighbour): those into equal frames of at most share
// bytes, what lies between them kept whole. Such a file's frames then decode on as many threads as
// fit the launcher's bound on the frame content its decoders hold at once.
std::vector<uint64_t> splitLargeFileFrames(const std::vector<PackEntry> &entries, const std::vector<uint64_t> &ends,
                                           uint64_t share);

// The frame sizes tried when none is given, largest first: the sizes that cut a stream of
// streamLength bytes holding fileCount files into as many frames as a launcher decodes at once (or
// half or a quarter as many) where that pays, and the fixed sizes from 128 MiB down to 4 MiB.
// Depends on the stream alone, so the block does too.
std::vector<uint64_t> candidateFrameSizes(uint64_t streamLength, uint64_t fileCount);

// Of plans with frameCounts[i] frames whose trial blocks are trialSizes[i] bytes (the plan with
// the fewest frames first), returns the index of the one to take: among those at most allowance
// larger than the first, the fewest frames that still give every decoder of a launcher a frame,
// else the most frames.
size_t chooseFramePlan(const std::vector<size_t> &frameCounts, const std::vector<uint64_t> &trialSizes, double allowance);

// The entry stream's length: per entry its name with terminator, size, CRC and content, then the
// end record.
uint64_t streamSizeOf(const std::vector<PackEntry> &entries);

// What writing a block found out: its length, its CRC-32 (of all its bytes) and its frames.
struct WrittenBlock {
  uint64_t length = 0;
  uint32_t crc = 0;
  size_t frames = 0;
};

// Writes the block for entries (their files checksummed, copies grouped) to options.output through a
// temporary name renamed into place, *written what it holds; false with a reason in *error,
// leaving no output file.
// The entries are taken (callers move them in): at 100,000 files a copy of them costs tens of MB.
bool writeBlock(const PackOptions &options, std::vector<PackEntry> entries, WrittenBlock *written,
                std::string *error);

// Writes the block for entries to file from its current position, *written what it holds; false
// with a reason in *error.
bool writeBlockTo(const PackOptions &options, std::vector<PackEntry> entries, FILE *file,
                  WrittenBlock *written, std::string *error);

// Returns true when spec is a target spec a launcher can expand by its own text (the rules of
// cmake/target-spec.cmake); false with the reason in *reason.
bool checkTargetSpec(const std::string &spec, std::string *reason);

// checkTargetSpec, then what the launcher's system needs: not empty, its separator only, and
// absolute once expanded (a drive, '/' or a placeholder of an absolute folder first).
bool checkTargetSpecFor(const std::string &spec, StubSystem system, std::string *reason);

// True when head (the first bytes of the main program called name) is a program the system
// starts: a PE image of a GUI or console program (no DLL) for Windows; for Linux a '#!' script
// or an ELF program (no shared library: a position-independent one has an interpreter or the
// PIE flag); false with one line.
bool checkMainProgram(StubSystem system, const std::string &name, const std::vector<unsigned char> &head,
                      std::string *error);

// How many of the main program's first bytes checkMainProgram needs to judge it (an ELF file's
// program headers and dynamic segment may lie beyond the first bytes read); head.size() or more.
uint64_t mainProgramBytesNeeded(StubSystem system, const std::vector<unsigned char> &head);

// True when output can be written: not a folder, and its folder exists; false with one line
// naming -o.
bool checkOutputPath(const std::filesystem::path &output, std::string *error);

// One file the packer reads, and how messages name it ("--stub 'x'", "the file 'lib/a' of the
// application folder").
struct NamedInput {
  std::string shown;
  std::filesystem::path path;
};

// True when output is none of inputs, compared by file identity (so another path, a link or a
// different case naming the same file counts), and lies outside appDir (empty: none); false
// with one line naming -o and the input in *error.
bool checkOutputIsNoInput(const std::filesystem::path &output, const std::vector<NamedInput> &inputs,
                          const std::filesystem::path &appDir, std::string *error);

// Refuses names the launcher deletes as its own temporaries and, for a Windows launcher, names
// that would be one file there (differing only in case, or a file and a folder alike); display
// gives each name as messages show it. False with one line in *error.
bool checkNamesForUnpacking(const std::vector<std::u16string> &names, const std::vector<std::string> &display,
                            StubSystem system, std::string *error);

// For a Windows launcher, refuses names that Windows cannot give a file: a part that is a device
// name (CON, PRN, AUX, NUL, COM1-COM9, LPT1-LPT9, whatever its case or extension), that holds
// <>:"|?* or a control character, or that ends with a dot or a space. A launcher could never
// write such a file, so it could never start; display gives each name as messages show it.
bool checkNamesWindowsHolds(const std::vector<std::u16string> &names, const std::vector<std::string> &display,
                            StubSystem system, std::string *error);

struct ListedEntry {
  std::u16string name;
  uint64_t size;
  uint32_t storedCrc;
  bool link = false;
  std::u16string linkText;  // a link's text, as its record holds it
};

// One frame of a block as listing found it.
struct ListedFrame {
  uint64_t blockOffset;   // where it begins in the block
  uint64_t blockLength;   // its length in the block
  uint64_t decoded;       // the content it decoded to
  uint64_t declared;      // the content size its header declares, when it declares one
  bool declares;
};

// Decodes the content of the link record named name into *text; false when it is no sound link
// text or leads out of the folder, as the launcher judges it.
bool linkTextOf(const std::u16string &name, const std::vector<unsigned char> &content, std::u16string *text);

// The text --list and --info show after a link's size and CRC-32: a tab, "-> " and its text.
std::string linkColumn(const ListedEntry &entry);

// Prints every entry of the block (name, size, CRC-32, and for a link its text) and checks the block end to end; false
// with a reason in *error. With listed, the entries are collected there instead of printed.
bool listBlock(const std::filesystem::path &block, std::string *error, std::vector<ListedEntry> *listed = nullptr);

// listBlock over a block in memory; blockName names it in messages. The entries are collected in
// listed and the frames in frames where given, and printed when print.
bool listBlockBytes(const std::vector<unsigned char> &block, const std::string &blockName, std::string *error,
                    std::vector<ListedEntry> *listed = nullptr, std::vector<ListedFrame> *frames = nullptr,
                    bool print = true);

// The most of a block's first entry that is kept while listing (the main program's resources are
// read from it).
constexpr uint64_t firstContentMax = uint64_t{512} << 20;

// listBlock over blockSize bytes of an open file, read from its start in pieces; with frames,
// the block's frames are collected there too, and with firstContent the first entry's content
// (its first firstContentLimit bytes or so, at most).
bool listBlockFile(FILE *file, uint64_t blockSize, const std::string &blockName, std::string *error,
                   std::vector<ListedEntry> *listed, std::vector<ListedFrame> *frames,
                   std::vector<unsigned char> *firstContent = nullptr, uint64_t firstContentLimit = 0);

// Sets *table to the table of contents of the blockSize bytes of block (an open file); a block
// that does not read cleanly to its end, or holds no entries, gets an empty table, with the
// reason in *note. False with a reason in *error when the file cannot be read.
bool makeTableOfContents(FILE *block, uint64_t blockSize, const std::string &blockName,
                         std::vector<unsigned char> *table, std::string *note, std::string *error);

// makeTableOfContents for a block listBlockFile has listed: reads, reason, entries and frames as
// it gave them.
bool makeTableOfContentsFrom(FILE *block, uint64_t blockSize, const std::string &blockName, bool reads,
                             const std::string &reason, const std::vector<ListedEntry> &entries,
                             const std::vector<ListedFrame> &frames, std::vector<unsigned char> *table,
                             std::string *note, std::string *error);

// Checks a finished launcher's table of contents against the block it came with, as listBlockBytes
// listed it (entries, frames): true when the table is exactly the one made from this block (or
// there is none), else false with what disagrees first in *error.
bool checkTableAgainstBlock(const std::vector<unsigned char> &table, const std::vector<unsigned char> &block,
                            const std::vector<ListedEntry> &entries, const std::vector<ListedFrame> &frames,
                            std::string *error);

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

// Opens the file at path (UTF-8 text) for reading, *length its size; false with a reason naming it.
bool openBlockFile(const std::string &path, FILE **file, uint64_t *length, std::string *error);

// Writes bytes to path through a temporary name renamed into place, so an interrupted or failed
// run leaves no half file and no temporary; executable adds the execute permissions.
bool writeFileAtomically(const std::filesystem::path &path, const std::vector<unsigned char> &bytes, bool executable,
                         std::string *error);

// Starts the progress line on standard error when shown (a terminal and no --quiet), or starts it
// again over the line of an earlier phase; phase (as "reading") leads the figures when given.
void progressBegin(bool shown, uint64_t totalBytes, size_t totalFiles, const char *phase = "");

// Redraws the progress line with what is done, at most a few times a second.
void progressUpdate(uint64_t doneBytes, size_t doneFiles);

// Ends the progress line: the final figures when completed, then a newline.
void progressEnd(bool completed, uint64_t doneBytes, size_t doneFiles);

// The CRC stored for content: its CRC-32, with 0 stored as 1 (the launcher reads 0 as "no file").
uint32_t storedCrc(uint32_t crc);


// The name of this process's scratch file for target: beside it, its name, ".launcher-pack-", the
// process id and suffix (".tmp" for the output being written, ".block" for a block packed first).
std::filesystem::path scratchPathFor(const std::filesystem::path &target, const char *suffix);

// Removes the scratch files in target's folder that packers which have ended left there (killed
// while writing); those of running packers stay. Failures are no concern of the run.
void removeAbandonedScratchFiles(const std::filesystem::path &target);

// A file being written under a temporary name beside its target.
struct OutputFile {
  std::filesystem::path target;
  std::filesystem::path temporary;
  FILE *file = nullptr;
};

// Creates output's temporary file for target, removed should the run be interrupted; false with
// a reason in *error.
bool beginOutput(const std::filesystem::path &target, OutputFile *output, std::string *error);

// Adds the execute permissions to output's temporary file; false with a reason naming what.
bool makeExecutable(const OutputFile &output, const std::string &what, std::string *error);

// Closes output; when ok, syncs it and renames it over its target first. Returns whether the
// target now holds it; otherwise the temporary file is gone and, if ok was true, *error says why
// (naming the output as what).
bool finishOutput(OutputFile *output, bool ok, const std::string &what, std::string *error);
