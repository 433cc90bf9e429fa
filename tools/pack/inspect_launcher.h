// Looking into a finished launcher or a block without running it: --info, --list --json,
// --extract and --verify.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "data/launcher_region.h"
#include "pack.h"

// A launcher (or block) file read whole: its region when it is a launcher image.
struct InspectedFile {
  std::string path;
  std::vector<unsigned char> bytes;
  bool isImage = false;
  bool windows = false;  // a Windows (PE) launcher; else a Linux one, when isImage
  std::vector<unsigned char> regionBytes;
  LauncherRegion region{};
  const unsigned char *block = nullptr;  // the block: the region's, or the whole file
  uint64_t blockLength = 0;
  // Set when the region's layout reads but its checksum does not match: a launcher would refuse it.
  std::string regionDamage;
};

// Reads path: a launcher's region (whose layout must read) and block, or a file taken as a block;
// false with one line in *error. A checksum that does not match is kept in file->regionDamage.
bool readInspectedFile(const std::string &path, InspectedFile *file, std::string *error);

// What decoding a block whole found: its records and frames.
struct DecodedBlock {
  std::vector<ListedEntry> entries;
  std::vector<uint64_t> recordOffsets;  // where each record begins in the entry stream
  std::vector<ListedFrame> frames;
};

// Decodes every record of block, checking each content against its stored CRC-32 and size and
// each name against the launcher's rule, with folder (when not empty) getting the files; false
// with one line naming what is damaged in *error.
bool decodeBlock(const unsigned char *block, uint64_t length, const std::filesystem::path &folder,
                 DecodedBlock *decoded, std::string *error);

// Returns text as a JSON string, quotes included: every character JSON needs escaped, UTF-16
// written as UTF-8, a lone surrogate as its \u escape.
std::string jsonString(const std::u16string &text);

// jsonString for UTF-8 text.
std::string jsonString(const std::string &text);

// Sets *folder to the folder the launcher's target spec expands to for this user on this system
// (with a per-start placeholder left in, as *note says); empty with *note saying why where it
// cannot be had here (another system's launcher, a folder the system does not give).
void expandTargetHere(const InspectedFile &file, std::string *folder, std::string *note);

// The jobs; each returns the packer's exit status, having printed its messages.
int runInfoJob(const std::string &path, bool json);
// --list: the block's entries as lines (or, with json, one JSON document), checked whole, and a
// launcher's table and region checksum against its block.
int runListJob(const std::string &path, bool json);
int runExtractJob(const std::string &path, const std::filesystem::path &folder);
int runVerifyJob(const std::string &path);
