// The resource tree's reader and writer. A resource directory is a table of 8-byte entries after
// a 16-byte header: an entry's first field is a number or (high bit) the offset of a counted
// UTF-16 name; its second is the offset of a subdirectory (high bit) or of a 16-byte data entry
// (data RVA, size, code page). Offsets count from the section's start; data is found by RVA.
#include "pe_resources.h"

#include <algorithm>
#include <initializer_list>
#include <set>

namespace {

constexpr uint32_t highBit = 0x80000000u;
constexpr size_t directoryHeaderSize = 16;
constexpr size_t directoryEntrySize = 8;
constexpr size_t dataEntrySize = 16;
constexpr uint16_t usEnglish = 0x409;
constexpr int levels = 3;
// The writer's directories count their entries in 16 bits; below that, room for the three types
// (version, icon group, icons) that finishing a stub may add to the root directory.
constexpr size_t maxItems = 65535 - 3;

struct TreeReader {
  const Bytes &section;
  uint32_t sectionRva;
  ResourceTree *tree;
  std::string *reason;
  std::set<uint32_t> visited;  // directory offsets: a tree shares none, so a repeat is a loop
  uint64_t dataBytes = 0;      // all items' data so far: shared data could make copies without end
  uint64_t copiedBytes = 0;    // all items' data and names so far: names may be shared by any number
};

bool refuseTree(TreeReader *reader, const std::string &why) {
  *reader->reason = "its resource tree is damaged: " + why;
  return false;
}

bool readResourceName(TreeReader *reader, uint32_t offset, std::u16string *name) {
  if (!fitsIn(reader->section, offset, 2)) return refuseTree(reader, "a name lies outside the section");
  const uint16_t length = readU16(reader->section, offset);
  if (!fitsIn(reader->section, offset + 2, length * 2u)) return refuseTree(reader, "a name runs past the section");
  name->clear();
  for (uint16_t i = 0; i < length; ++i) name->push_back(static_cast<char16_t>(readU16(reader->section, offset + 2 + i * 2)));
  return true;
}

bool readDataEntry(TreeReader *reader, uint32_t offset, ResourceItem *item) {
  if (!fitsIn(reader->section, offset, dataEntrySize)) return refuseTree(reader, "a data entry lies outside the section");
  const uint32_t rva = readU32(reader->section, offset);
  const uint32_t size = readU32(reader->section, offset + 4);
  item->codePage = readU32(reader->section, offset + 8);
  if (rva < reader->sectionRva || !fitsIn(reader->section, rva - reader->sectionRva, size)) {
    return refuseTree(reader, "resource data lies outside the resource section");
  }
  reader->dataBytes += size;
  if (reader->dataBytes > reader->section.size()) return refuseTree(reader, "resource data is shared or overlaps");
  const size_t start = rva - reader->sectionRva;
  item->data.assign(reader->section.begin() + start, reader->section.begin() + start + size);
  return true;
}

// Reads the directory at offset as level depth (0: types, 1: names, 2: languages) below the
// keys already in *item.
bool readDirectory(TreeReader *reader, uint32_t offset, int depth, ResourceItem *item) {
  if (!reader->visited.insert(offset).second) return refuseTree(reader, "a directory is reached twice");
  if (!fitsIn(reader->section, offset, directoryHeaderSize)) return refuseTree(reader, "a directory lies outside the section");
  const uint16_t namedCount = readU16(reader->section, offset + 12);
  const uint32_t count = static_cast<uint32_t>(namedCount) + readU16(reader->section, offset + 14);
  if (!fitsIn(reader->section, offset + directoryHeaderSize, static_cast<uint64_t>(count) * directoryEntrySize)) {
    return refuseTree(reader, "a directory's entries run past the section");
  }
  if (depth == 0) {
    reader->tree->characteristics = readU32(reader->section, offset);
    reader->tree->timeDateStamp = readU32(reader->section, offset + 4);
    reader->tree->majorVersion = readU16(reader->section, offset + 8);
    reader->tree->minorVersion = readU16(reader->section, offset + 10);
  }
  for (uint32_t i = 0; i < count; ++i) {
    const size_t entry = offset + directoryHeaderSize + i * directoryEntrySize;
    const uint32_t key = readU32(reader->section, entry);
    const uint32_t target = readU32(reader->section, entry + 4);
    if (((key & highBit) != 0) != (i < namedCount)) return refuseTree(reader, "named entries are not first in a directory");
    ResourceId id;
    if (key & highBit) {
      id.isName = true;
      if (!readResourceName(reader, key & ~highBit, &id.name)) return false;
    } else {
      id.number = key;
    }
    const bool isDirectory = (target & highBit) != 0;
    if (isDirectory != (depth < levels - 1)) {
      return refuseTree(reader, depth < levels - 1 ? "data where a directory belongs" : "more than three levels");
    }
    if (depth == 0) item->type = id;
    if (depth == 1) item->name = id;
    if (depth == 2) {
      if (id.isName) return refuseTree(reader, "a language given by name");
      item->language = id.number;
      if (!readDataEntry(reader, target, item)) return false;
      if (reader->tree->items.size() == maxItems) return refuseTree(reader, "more than " + std::to_string(maxItems) + " resources");
      // Each item carries its own copy of the names: a name shared by many entries costs each.
      reader->copiedBytes += sizeof(ResourceItem) + item->data.size() + 2 * (item->type.name.size() + item->name.name.size());
      if (reader->copiedBytes > readingBudget(reader->section.size())) {
        *reader->reason = std::string(resourceBudgetPassed) + " of " +
                          std::to_string(readingBudget(reader->section.size())) +
                          " bytes (names or data shared by many entries)";
        return false;
      }
      reader->tree->items.push_back(*item);
    } else if (!readDirectory(reader, target & ~highBit, depth + 1, item)) {
      return false;
    }
  }
  return true;
}

// Windows searches a directory's named entries first, ordered by name, then its numbered ones in
// ascending order.
bool idBefore(const ResourceId &a, const ResourceId &b) {
  if (a.isName != b.isName) return a.isName;
  return a.isName ? a.name < b.name : a.number < b.number;
}

bool sameId(const ResourceId &a, const ResourceId &b) { return !idBefore(a, b) && !idBefore(b, a); }

bool itemBefore(const ResourceItem &a, const ResourceItem &b) {
  if (!sameId(a.type, b.type)) return idBefore(a.type, b.type);
  if (!sameId(a.name, b.name)) return idBefore(a.name, b.name);
  return a.language < b.language;
}

// One directory of the written tree: per entry its key (null on the language level, whose keys
// are the items' languages) and the index of a child directory or, on the language level, of an item.
struct OutDirectory {
  bool languageLevel = false;
  std::vector<const ResourceId *> keys;
  std::vector<size_t> targets;
  uint32_t offset = 0;
};

void appendDirectoryHeader(Bytes *out, const ResourceTree &tree, bool root, const OutDirectory &directory) {
  uint16_t named = 0;
  for (const ResourceId *key : directory.keys) named += key && key->isName ? 1 : 0;
  appendU32(out, root ? tree.characteristics : 0);
  appendU32(out, root ? tree.timeDateStamp : 0);
  appendU16(out, root ? tree.majorVersion : 0);
  appendU16(out, root ? tree.minorVersion : 0);
  appendU16(out, named);
  appendU16(out, static_cast<uint16_t>(directory.targets.size() - named));
}

ResourceItem makeItem(uint32_t type, const ResourceId &name, uint32_t language, Bytes data) {
  ResourceItem item;
  item.type.number = type;
  item.name = name;
  item.language = language;
  item.data = std::move(data);
  return item;
}

// The name and language of the first item of type, or name 1 in U.S. English.
void firstNameOf(const ResourceTree &tree, uint32_t type, ResourceId *name, uint32_t *language) {
  name->isName = false;
  name->number = 1;
  *language = usEnglish;
  for (const ResourceItem &item : tree.items) {
    if (!item.type.isName && item.type.number == type) {
      *name = item.name;
      *language = item.language;
      return;
    }
  }
}

void removeType(ResourceTree *tree, uint32_t type) {
  tree->items.erase(std::remove_if(tree->items.begin(), tree->items.end(),
                                   [type](const ResourceItem &item) { return !item.type.isName && item.type.number == type; }),
                    tree->items.end());
}

// Appends one VS_VERSIONINFO node: its length, value length (in units for text), type, key and
// value, then the children, each on a 4-byte boundary.
void appendVersionNode(Bytes *out, const std::u16string &key, const Bytes &value, bool isText, const std::vector<Bytes> &children) {
  const size_t start = out->size();
  appendU16(out, 0);
  appendU16(out, static_cast<uint16_t>(isText ? value.size() / 2 : value.size()));
  appendU16(out, isText ? 1 : 0);
  for (char16_t unit : key) appendU16(out, unit);
  appendU16(out, 0);
  padTo(out, 4);
  out->insert(out->end(), value.begin(), value.end());
  for (const Bytes &child : children) {
    padTo(out, 4);
    out->insert(out->end(), child.begin(), child.end());
  }
  storeU16(out, start, static_cast<uint16_t>(out->size() - start));
}

Bytes versionNode(const std::u16string &key, const Bytes &value, bool isText, const std::vector<Bytes> &children = {}) {
  Bytes node;
  appendVersionNode(&node, key, value, isText, children);
  return node;
}

Bytes textValue(const std::u16string &text) {
  Bytes value;
  for (char16_t unit : text) appendU16(&value, unit);
  appendU16(&value, 0);
  return value;
}

}  // namespace

bool readResourceTree(const Bytes &section, uint32_t sectionRva, ResourceTree *tree, std::string *reason) {
  *tree = ResourceTree();
  TreeReader reader{section, sectionRva, tree, reason, {}};
  ResourceItem item;
  return readDirectory(&reader, 0, 0, &item);
}

Bytes writeResourceTree(const ResourceTree &input, uint32_t sectionRva) {
  std::vector<ResourceItem> items = input.items;
  std::stable_sort(items.begin(), items.end(), itemBefore);

  // Directories are made as the sorted items are walked; they are written breadth first: the
  // root, the name directories, the language directories.
  std::vector<OutDirectory> directories(1);
  std::vector<size_t> nameDirectories, languageDirectories;
  for (size_t i = 0; i < items.size(); ++i) {
    const bool newType = i == 0 || !sameId(items[i].type, items[i - 1].type);
    if (newType) {
      directories[0].keys.push_back(&items[i].type);
      directories[0].targets.push_back(directories.size());
      nameDirectories.push_back(directories.size());
      directories.emplace_back();
    }
    if (newType || !sameId(items[i].name, items[i - 1].name)) {
      OutDirectory &names = directories[nameDirectories.back()];
      names.keys.push_back(&items[i].name);
      names.targets.push_back(directories.size());
      languageDirectories.push_back(directories.size());
      directories.emplace_back();
      directories.back().languageLevel = true;
    }
    OutDirectory &languages = directories[languageDirectories.back()];
    languages.keys.push_back(nullptr);
    languages.targets.push_back(i);
  }
  std::vector<size_t> order{0};
  order.insert(order.end(), nameDirectories.begin(), nameDirectories.end());
  order.insert(order.end(), languageDirectories.begin(), languageDirectories.end());
  uint32_t offset = 0;
  for (size_t index : order) {
    directories[index].offset = offset;
    offset += static_cast<uint32_t>(directoryHeaderSize + directories[index].targets.size() * directoryEntrySize);
  }
  const uint32_t dataEntriesOffset = offset;
  const uint32_t namesOffset = dataEntriesOffset + static_cast<uint32_t>(items.size() * dataEntrySize);

  Bytes names;
  Bytes out;
  for (size_t index : order) {
    const OutDirectory &directory = directories[index];
    appendDirectoryHeader(&out, input, index == 0, directory);
    for (size_t k = 0; k < directory.targets.size(); ++k) {
      const size_t target = directory.targets[k];
      if (directory.languageLevel) {
        appendU32(&out, items[target].language);
        appendU32(&out, dataEntriesOffset + static_cast<uint32_t>(target * dataEntrySize));
        continue;
      }
      const ResourceId *key = directory.keys[k];
      if (key->isName) {
        appendU32(&out, highBit | (namesOffset + static_cast<uint32_t>(names.size())));
        appendU16(&names, static_cast<uint16_t>(key->name.size()));
        for (char16_t unit : key->name) appendU16(&names, unit);
      } else {
        appendU32(&out, key->number);
      }
      appendU32(&out, highBit | directories[target].offset);
    }
  }

  // Data entries, then the names, then each item's data on an 8-byte boundary.
  const size_t dataStart = alignUp(namesOffset + names.size(), 8);
  size_t dataOffset = dataStart;
  for (const ResourceItem &item : items) {
    appendU32(&out, sectionRva + static_cast<uint32_t>(dataOffset));
    appendU32(&out, static_cast<uint32_t>(item.data.size()));
    appendU32(&out, item.codePage);
    appendU32(&out, 0);
    dataOffset = alignUp(dataOffset + item.data.size(), 8);
  }
  out.insert(out.end(), names.begin(), names.end());
  padTo(&out, 8);
  for (const ResourceItem &item : items) {
    out.insert(out.end(), item.data.begin(), item.data.end());
    padTo(&out, 8);
  }
  return out;
}

uint64_t versionInfoSize(const std::u16string &company, const std::u16string &product, const std::u16string &version) {
  // A node: its 6-byte header and zero-terminated key, padded to 4, its value, then each child
  // on a 4-byte boundary; as appendVersionNode lays it out.
  const auto node = [](size_t keyUnits, uint64_t valueBytes, std::initializer_list<uint64_t> children) {
    uint64_t size = alignUp(6 + 2 * (keyUnits + 1), 4) + valueBytes;
    for (uint64_t child : children) size = alignUp(size, 4) + child;
    return size;
  };
  const auto text = [&](size_t keyUnits, const std::u16string &value) { return node(keyUnits, 2 * (value.size() + 1), {}); };
  const uint64_t table = node(8, 0, {text(11, company), text(15, product), text(11, version), text(11, product),
                                     text(14, version)});
  return node(15, 52, {node(14, 0, {table}), node(11, 0, {node(11, 4, {})})});
}

Bytes buildVersionInfo(const uint16_t numbers[4], const std::u16string &company, const std::u16string &product,
                       const std::u16string &version) {
  const uint32_t versionHigh = static_cast<uint32_t>(numbers[0]) << 16 | numbers[1];
  const uint32_t versionLow = static_cast<uint32_t>(numbers[2]) << 16 | numbers[3];
  Bytes fixed;
  for (uint32_t field : {0xFEEF04BDu /* signature */, 0x00010000u /* structure version 1.0 */, versionHigh,
                         versionLow, versionHigh, versionLow, 0x3Fu /* VS_FFI_FILEFLAGSMASK */, 0u /* flags */,
                         0x00040004u /* VOS_NT_WINDOWS32 */, 1u /* VFT_APP */, 0u /* subtype */, 0u, 0u /* date */}) {
    appendU32(&fixed, field);
  }
  std::vector<Bytes> strings;
  const std::pair<std::u16string, const std::u16string *> values[] = {
      {u"CompanyName", &company}, {u"FileDescription", &product}, {u"FileVersion", &version},
      {u"ProductName", &product}, {u"ProductVersion", &version}};
  for (const auto &value : values) strings.push_back(versionNode(value.first, textValue(*value.second), true));
  Bytes translation;
  appendU16(&translation, usEnglish);
  appendU16(&translation, 1200);  // UTF-16
  return versionNode(u"VS_VERSION_INFO", fixed, false,
                     {versionNode(u"StringFileInfo", {}, true, {versionNode(u"040904B0", {}, true, strings)}),
                      versionNode(u"VarFileInfo", {}, true, {versionNode(u"Translation", translation, false)})});
}

void replaceVersionResource(ResourceTree *tree, const Bytes &data) {
  ResourceId name;
  uint32_t language = 0;
  firstNameOf(*tree, resourceTypeVersion, &name, &language);
  removeType(tree, resourceTypeVersion);
  tree->items.push_back(makeItem(resourceTypeVersion, name, language, data));
}

void replaceIconResources(ResourceTree *tree, const std::vector<IconImage> &images) {
  ResourceId groupName;
  uint32_t language = 0;
  firstNameOf(*tree, resourceTypeGroupIcon, &groupName, &language);
  removeType(tree, resourceTypeGroupIcon);
  removeType(tree, resourceTypeIcon);
  // The group: the icon file's directory with each image's offset replaced by its resource number.
  Bytes group;
  appendU16(&group, 0);
  appendU16(&group, 1);
  appendU16(&group, static_cast<uint16_t>(images.size()));
  for (size_t i = 0; i < images.size(); ++i) {
    const IconImage &image = images[i];
    for (uint8_t field : {image.width, image.height, image.colorCount, image.reserved}) group.push_back(field);
    appendU16(&group, image.planes);
    appendU16(&group, image.bitCount);
    appendU32(&group, static_cast<uint32_t>(image.data.size()));
    appendU16(&group, static_cast<uint16_t>(i + 1));
    ResourceId iconName;
    iconName.number = static_cast<uint32_t>(i + 1);
    tree->items.push_back(makeItem(resourceTypeIcon, iconName, language, image.data));
  }
  tree->items.push_back(makeItem(resourceTypeGroupIcon, groupName, language, group));
}
