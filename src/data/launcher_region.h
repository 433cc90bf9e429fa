// The payload region of a finished launcher: its settings, texts, table of contents and block, in
// one piece that the packer writes into a prebuilt launcher (a stub) and the launcher reads from
// its own image. A stub carries a placeholder region with its default settings and no block.
//
// Layout, every integer little-endian, every offset counted from the region's start:
//   0   8  signature "ZQVREGON"
//   8   4  format version (regionVersion)
//   12  4  flags: regionTiesChild, regionShowsProgressWindow, regionExecsChild, regionKeepsOldVersions
//            (others ignored)
//   16  8  block offset        24  8  block length (0: no block written)
//   32  8  table offset        40  8  table length (0: no table)
//   48  4  target spec: offset of its UTF-16LE text, zero-terminated; 52 4 its length in units
//   56  company (offset, units)   64  product (offset, units)   72  version (offset, units)
//   80  4  CRC-32 of the region's first (block offset) bytes, read with these four bytes as zero:
//          the header, the texts, the fixed arguments and the table, so no byte that says where a
//          file goes, what it holds or what the child is given is used unchecked (the block's own
//          bytes are checked as they are decoded)
//   84  4  zero
//   88  4  fixed arguments: offset of their UTF-16LE texts, each zero-terminated, one after the
//          other; 92 4 their length in bytes, terminators included (0: none)
//   96  the texts, then the table (16-aligned), then the block (16-aligned); the texts, the fixed
//       arguments and the table end at or before the block offset
//
// Windows: the region is the whole content of the image section regionSectionName. Linux: a
// finished launcher is its stub's file, then the region at a regionFileAlignment offset, then
// a trailer of regionTrailerSize bytes: u64 region offset, u64 region length, "ZQVTRAIL"; a stub
// (nothing appended) has its placeholder in the section regionElfSectionName.
#pragma once

#include <cstdint>

constexpr unsigned char regionSignature[8] = {'Z', 'Q', 'V', 'R', 'E', 'G', 'O', 'N'};
constexpr uint32_t regionVersion = 3;
constexpr uint64_t regionHeaderSize = 96;
constexpr uint64_t regionChecksumField = 80;
constexpr uint64_t regionPartAlignment = 16;

constexpr uint32_t regionTiesChild = 1;
constexpr uint32_t regionShowsProgressWindow = 2;
constexpr uint32_t regionExecsChild = 4;
// Set: this launcher leaves the other versions of its application alone. Clear (every region made
// before the bit existed): it removes them where its target spec ends with a version component.
constexpr uint32_t regionKeepsOldVersions = 8;

constexpr char regionSectionName[] = ".zqvpay";
// A C identifier, so the linker marks the section's ends (__start_zqvpay, __stop_zqvpay).
constexpr char regionElfSectionName[] = "zqvpay";
constexpr uint64_t regionFileAlignment = 4096;
constexpr unsigned char regionTrailerSignature[8] = {'Z', 'Q', 'V', 'T', 'R', 'A', 'I', 'L'};
constexpr uint64_t regionTrailerSize = 24;

// The largest text a region may carry, in UTF-16 units without the terminator.
constexpr uint32_t regionTextUnitsMax = 32767;

// The most bytes of fixed arguments a region may carry, terminators included.
constexpr uint32_t regionFixedArgumentsBytesMax = 65536;

// Where a fixed argument names the folder the files were unpacked into.
constexpr char16_t targetDirPlaceholder[] = u"{TARGET_DIR}";

// One region's parts, pointing into the region's bytes.
struct LauncherRegion {
  uint32_t flags;
  const unsigned char *block;
  uint64_t blockLength;
  const unsigned char *table;
  uint64_t tableLength;
  const char16_t *targetSpec;  // each text zero-terminated
  const char16_t *company;
  const char16_t *product;
  const char16_t *version;
  // The fixed arguments: fixedArgumentUnits units of zero-terminated texts, one after the other.
  const char16_t *fixedArguments;
  uint32_t fixedArgumentUnits;
};

// Returns true when bytes hold a region of this version whose every part lies inside it, with
// zero-terminated texts at even offsets (each fixed argument one too) and the texts, fixed
// arguments and table before the block, filling *out;
// false for anything else. The checksum is not looked at (a packer naming what is damaged).
bool readLauncherRegionLayout(const unsigned char *bytes, uint64_t length, LauncherRegion *out);

// Returns the CRC-32 the checksum field of a region whose block begins at blockOffset must hold
// (bytes holds at least blockOffset bytes).
uint32_t regionChecksumOf(const unsigned char *bytes, uint64_t blockOffset);

// readLauncherRegionLayout, and true only when the checksum field matches too: the region that
// a launcher uses.
bool readLauncherRegion(const unsigned char *bytes, uint64_t length, LauncherRegion *out);
