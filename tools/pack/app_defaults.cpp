// Reading a Windows program's own version texts and icon. The program is any PE image a user
// gives (32 or 64 bits, from any linker), so only its headers, section table and resource tree
// are read, each field checked against the file; anything that does not read is simply absent.
#include "app_defaults.h"

#include <unordered_map>

#include "pe_image.h"
#include "manifest_level.h"
#include "pe_resources.h"
#include "platform/posix_text.h"

namespace {

constexpr uint16_t magicPe32 = 0x10b;
constexpr uint16_t magicPe32Plus = 0x20b;

// Finds the resource directory's RVA and the section holding it: the section's bytes from the
// directory on, as loaded at that RVA. False when the image has no resources that read.
bool findResourceBytes(const Bytes &image, Bytes *bytes, uint32_t *rva) {
  if (!looksLikePeImage(image)) return false;
  const uint32_t pe = readU32(image, 0x3C);
  if (!fitsIn(image, pe, 24)) return false;
  const uint16_t sectionCount = readU16(image, pe + 6);
  const uint16_t optionalSize = readU16(image, pe + 20);
  const size_t optional = pe + 24;
  if (!fitsIn(image, optional, optionalSize) || optionalSize < 2) return false;
  const uint16_t magic = readU16(image, optional);
  const size_t directories = magic == magicPe32 ? 96 : magic == magicPe32Plus ? 112 : 0;
  if (directories == 0 || optionalSize < directories + 3 * 8) return false;
  *rva = readU32(image, optional + directories + 2 * 8);
  const uint32_t size = readU32(image, optional + directories + 2 * 8 + 4);
  if (*rva == 0 || size == 0) return false;
  const size_t table = optional + optionalSize;
  if (!fitsIn(image, table, static_cast<uint64_t>(sectionCount) * 40)) return false;
  for (uint16_t i = 0; i < sectionCount; ++i) {
    const size_t at = table + i * 40u;
    const uint32_t address = readU32(image, at + 12);
    const uint32_t rawSize = readU32(image, at + 16);
    const uint32_t rawOffset = readU32(image, at + 20);
    if (*rva < address || *rva - address >= rawSize) continue;
    const uint64_t start = static_cast<uint64_t>(rawOffset) + (*rva - address);
    if (!fitsIn(image, rawOffset, rawSize)) return false;
    bytes->assign(image.begin() + static_cast<std::ptrdiff_t>(start), image.begin() + rawOffset + rawSize);
    return true;
  }
  return false;
}

// One node of a VS_VERSIONINFO tree: its key, its value and where its children lie.
struct VersionNode {
  std::u16string key;
  size_t value = 0, valueBytes = 0, children = 0, end = 0;
  bool isText = false;
};

bool readVersionNode(const Bytes &data, size_t at, size_t limit, VersionNode *node) {
  if (at + 6 > limit || !fitsIn(data, at, 6)) return false;
  const uint16_t length = readU16(data, at);
  const uint16_t valueLength = readU16(data, at + 2);
  node->isText = readU16(data, at + 4) == 1;
  if (length < 6 || at + length > limit) return false;
  node->end = at + length;
  node->key.clear();
  size_t next = at + 6;
  for (;; next += 2) {
    if (next + 2 > node->end) return false;
    const char16_t unit = static_cast<char16_t>(readU16(data, next));
    if (unit == 0) break;
    node->key.push_back(unit);
  }
  node->value = alignUp(next + 2, 4);
  node->valueBytes = node->isText ? valueLength * 2u : valueLength;
  if (node->value + node->valueBytes > node->end) node->valueBytes = node->value <= node->end ? node->end - node->value : 0;
  node->children = alignUp(node->value + node->valueBytes, 4);
  return true;
}

// The text value of a String node, up to its terminator.
std::string textOf(const Bytes &data, const VersionNode &node) {
  std::u16string text;
  for (size_t at = node.value; at + 2 <= node.value + node.valueBytes; at += 2) {
    const char16_t unit = static_cast<char16_t>(readU16(data, at));
    if (unit == 0) break;
    text.push_back(unit);
  }
  std::string out;
  if (!utf16ToUtf8(text.c_str(), &out)) return "";
  while (!out.empty() && (out.back() == ' ')) out.pop_back();
  return out;
}

// Reads CompanyName, ProductName or FileDescription, and the fixed file version of a version resource.
void readVersionTexts(const Bytes &data, ProgramDefaults *found) {
  VersionNode root;
  if (!readVersionNode(data, 0, data.size(), &root)) return;
  if (root.valueBytes >= 52 && readU32(data, root.value) == 0xFEEF04BDu) {
    const uint32_t high = readU32(data, root.value + 8);
    const uint32_t low = readU32(data, root.value + 12);
    found->version = std::to_string(high >> 16) + "." + std::to_string(high & 0xFFFF) + "." + std::to_string(low >> 16) +
                     "." + std::to_string(low & 0xFFFF);
  }
  std::string description;
  for (size_t at = root.children; at < root.end;) {
    VersionNode info;
    if (!readVersionNode(data, at, root.end, &info)) return;
    at = alignUp(info.end, 4);
    if (info.key != u"StringFileInfo") continue;
    // The first string table: a program carries one language in nearly every case.
    VersionNode table;
    if (!readVersionNode(data, info.children, info.end, &table)) return;
    for (size_t s = table.children; s < table.end;) {
      VersionNode text;
      if (!readVersionNode(data, s, table.end, &text)) break;
      s = alignUp(text.end, 4);
      if (text.key == u"CompanyName") found->company = textOf(data, text);
      if (text.key == u"ProductName") found->product = textOf(data, text);
      if (text.key == u"FileDescription") description = textOf(data, text);
    }
  }
  if (found->product.empty()) found->product = description;
}

// Makes an .ico file of the first icon group of tree and the icons it names; empty when they do
// not read, with *refusal set when the file would pass budget bytes.
Bytes iconFileOf(const ResourceTree &tree, uint64_t budget, std::string *refusal) {
  const ResourceItem *group = nullptr;
  for (const ResourceItem &item : tree.items) {
    if (!item.type.isName && item.type.number == resourceTypeGroupIcon) {
      group = &item;
      break;
    }
  }
  if (group == nullptr || group->data.size() < 6) return {};
  const uint16_t count = readU16(group->data, 4);
  if (count == 0 || !fitsIn(group->data, 6, count * 14u)) return {};
  // The group's icons by number, found once: a group may name each of thousands of icons.
  std::unordered_map<uint32_t, const ResourceItem *> icons;
  for (const ResourceItem &item : tree.items) {
    if (!item.type.isName && item.type.number == resourceTypeIcon && !item.name.isName &&
        item.language == group->language) {
      icons.emplace(item.name.number, &item);
    }
  }
  const size_t firstImage = 6 + 16u * count;
  uint64_t size = firstImage;
  for (uint16_t i = 0; i < count; ++i) {
    const auto icon = icons.find(readU16(group->data, 6 + 14u * i + 12));
    if (icon == icons.end()) return {};
    size += icon->second->data.size();
  }
  // A group may name one icon many times: each time is a copy in the file.
  if (size > budget) {
    *refusal = "its icon group would make an icon file of " + std::to_string(size) + " bytes, past the packer's "
               "budget of " + std::to_string(budget);
    return {};
  }
  Bytes file;
  file.reserve(static_cast<size_t>(size));
  appendU16(&file, 0);
  appendU16(&file, 1);
  appendU16(&file, count);
  uint64_t offset = firstImage;
  for (uint16_t i = 0; i < count; ++i) {
    const size_t entry = 6 + 14u * i;
    const ResourceItem &icon = *icons.find(readU16(group->data, entry + 12))->second;
    file.insert(file.end(), group->data.begin() + entry, group->data.begin() + entry + 8);
    appendU32(&file, static_cast<uint32_t>(icon.data.size()));
    appendU32(&file, static_cast<uint32_t>(offset));
    offset += icon.data.size();
  }
  for (uint16_t i = 0; i < count; ++i) {
    const ResourceItem &icon = *icons.find(readU16(group->data, 6 + 14u * i + 12))->second;
    file.insert(file.end(), icon.data.begin(), icon.data.end());
  }
  return file;
}

// Reads the execution level the program's manifest asks for; a level no launcher can ask for
// is left out, as Windows would refuse the manifest.
void readManifestLevel(const ResourceTree &tree, ProgramDefaults *defaults) {
  for (const ResourceItem &item : tree.items) {
    if (item.type.isName || item.type.number != resourceTypeManifest) continue;
    std::string level, uiAccess;
    if (!readExecutionLevel(item.data, &level, &uiAccess)) return;
    if (isExecutionLevel(level)) defaults->executionLevel = level;
    if (uiAccess == "true" || uiAccess == "false") defaults->uiAccess = uiAccess;
    return;
  }
}

}  // namespace

void readProgramDefaults(const std::string &fileName, const Bytes &image, ProgramDefaults *defaults) {
  *defaults = ProgramDefaults();
  Bytes resources;
  uint32_t rva = 0;
  ResourceTree tree;
  std::string reason;
  if (findResourceBytes(image, &resources, &rva)) {
    if (readResourceTree(resources, rva, &tree, &reason)) {
      for (const ResourceItem &item : tree.items) {
        if (!item.type.isName && item.type.number == resourceTypeVersion) {
          readVersionTexts(item.data, defaults);
          break;
        }
      }
      defaults->iconFile = iconFileOf(tree, readingBudget(image.size()), &defaults->refusal);
      readManifestLevel(tree, defaults);
    } else if (reason.rfind(resourceBudgetPassed, 0) == 0) {
      defaults->refusal = reason;
    }
  }
  if (!defaults->refusal.empty()) {
    const std::string refusal = defaults->refusal;
    *defaults = ProgramDefaults();
    defaults->refusal = refusal;
    return;
  }
  defaults->textSource = "the version resource of '" + fileName + "'";
  const size_t slash = fileName.find_last_of("/\\");
  std::string stem = slash == std::string::npos ? fileName : fileName.substr(slash + 1);
  const size_t dot = stem.rfind('.');
  if (dot != std::string::npos && dot > 0) stem.erase(dot);
  if (defaults->company.empty() && defaults->product.empty()) defaults->textSource = "the file name '" + fileName + "'";
  if (defaults->product.empty()) defaults->product = stem;
  defaults->companyRead = !defaults->company.empty();
  if (defaults->company.empty()) defaults->company = defaults->product;
  if (defaults->version.empty()) defaults->version = "1.0.0.0";
}
