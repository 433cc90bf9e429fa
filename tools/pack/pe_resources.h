// The resource tree of a PE image (type, name and language levels) as a flat list of items, its
// reader and writer, and the launcher's own resources built from the packer's inputs.
#pragma once

#include <cstdint>
#include <string>

#include "icon_file.h"
#include "le_bytes.h"

constexpr uint32_t resourceTypeIcon = 3;
constexpr uint32_t resourceTypeGroupIcon = 14;
constexpr uint32_t resourceTypeVersion = 16;
constexpr uint32_t resourceTypeManifest = 24;

// One level's key: a number, or a name when isName is set.
struct ResourceId {
  bool isName = false;
  uint32_t number = 0;
  std::u16string name;
};

struct ResourceItem {
  ResourceId type, name;
  uint32_t language = 0;
  uint32_t codePage = 0;
  Bytes data;
};

struct ResourceTree {
  // The root directory's own fields, kept as the stub has them.
  uint32_t characteristics = 0, timeDateStamp = 0;
  uint16_t majorVersion = 0, minorVersion = 0;
  std::vector<ResourceItem> items;
};

// How a reason that readResourceTree gives for a tree past its budget begins.
constexpr char resourceBudgetPassed[] = "its resources pass the packer's budget";

// Reads the resource tree that starts at the beginning of section (loaded at sectionRva); false
// with a reason (without a file name) in *reason when the tree is damaged or not three levels deep,
// or when its items would take more than readingBudget(section.size()) bytes.
bool readResourceTree(const Bytes &section, uint32_t sectionRva, ResourceTree *tree, std::string *reason);

// Returns the resource section for tree when it is loaded at sectionRva: directories with their
// entries in the order Windows searches them, the data entries, the names, then the data.
Bytes writeResourceTree(const ResourceTree &tree, uint32_t sectionRva);

// Returns a VS_VERSIONINFO for the four version numbers and the UTF-16 texts (company, product,
// version), in the string table 040904B0 that its Translation entry names.
Bytes buildVersionInfo(const uint16_t numbers[4], const std::u16string &company, const std::u16string &product,
                       const std::u16string &version);

// The largest version resource a 16-bit length can count.
constexpr uint64_t versionInfoSizeMax = 65535;

// Returns the size in bytes of the VS_VERSIONINFO buildVersionInfo makes for these texts; above
// versionInfoSizeMax its lengths would wrap.
uint64_t versionInfoSize(const std::u16string &company, const std::u16string &product, const std::u16string &version);

// Replaces every version resource of tree by data, under the first one's name and language (or
// name 1, U.S. English when the tree has none).
void replaceVersionResource(ResourceTree *tree, const Bytes &data);

// Replaces every icon group and icon of tree by one group of images, numbered 1..n, under the
// first group's name and language (or name 1, U.S. English when the tree has none).
void replaceIconResources(ResourceTree *tree, const std::vector<IconImage> &images);
