// Small PE images made byte by byte for the packer's tests: stubs, programs with resources,
// icon files.
#pragma once

#include <string>
#include <vector>

#include "le_bytes.h"
#include "pe_resources.h"

constexpr uint32_t fileAlignment = 0x200, sectionAlignment = 0x1000, headersSize = 0x400;
constexpr uint32_t optionalOffset = 0x40 + 4 + 20;
constexpr uint32_t readOnlyData = 0x40000040, readWriteData = 0xC0000040, code = 0x60000020;

struct TestSection {
  std::string name;
  uint32_t characteristics;
  Bytes data;
  bool resources = false;    // data is made from the test's resource tree at the section's address
  bool relocations = false;  // data is one relocation block for the first section
  bool rawResources = false;  // data is a resource section made for the section's address, taken as it is
};

ResourceId numbered(uint32_t number);
ResourceId named(const std::u16string &name);
ResourceItem item(ResourceId type, ResourceId name, uint32_t language, Bytes data);

// A stub's resources as a resource compiler leaves them: three icons, their group, a manifest.
ResourceTree stubResources();

// .text, .data, .zqvpay (64 bytes of 0x5A), .rsrc, .reloc.
std::vector<TestSection> stubSections();

// Writes a PE32+ image of sections, laid out as a linker does, with tree in its resource section.
Bytes makeImage(std::vector<TestSection> sections, const ResourceTree &tree = stubResources());

// An icon file of the given images (each data block stored as it is), each listed as 16x16.
Bytes makeIcon(const std::vector<Bytes> &images);

// A 16x16 bitmap (its header counts the mask's rows too), the rest filled with fill.
Bytes bitmapImage(unsigned char fill, uint32_t width = 16, uint32_t height = 16);

// The start of a PNG stream of the given size: signature and header chunk.
Bytes pngImage(uint32_t width = 16, uint32_t height = 16);

// A payload region as a stub carries it: the given flags, no block or table, and the texts
// "{CACHE_DIR}\Stub\Default", "Stub Company", "Stub Product", "9.9.9.9".
Bytes placeholderRegion(uint32_t flags);

// A Windows stub the packer finishes: stubSections with placeholderRegion(flags) in .zqvpay.
Bytes windowsTestStub(uint32_t flags = 3);

// A Windows program with a version resource of these texts and file version, and, unless
// iconImage is empty, an icon group of that one 16x16 image.
Bytes windowsTestProgram(const std::u16string &company, const std::u16string &product, const uint16_t version[4],
                         const Bytes &iconImage);
