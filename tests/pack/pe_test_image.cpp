#include "pe_test_image.h"

#include "pe_image.h"

#include <zlib.h>

ResourceId numbered(uint32_t number) {
  ResourceId id;
  id.number = number;
  return id;
}

ResourceId named(const std::u16string &name) {
  ResourceId id;
  id.isName = true;
  id.name = name;
  return id;
}

ResourceItem item(ResourceId type, ResourceId name, uint32_t language, Bytes data) {
  ResourceItem made;
  made.type = std::move(type);
  made.name = std::move(name);
  made.language = language;
  made.data = std::move(data);
  return made;
}

// A stub's resources as a resource compiler leaves them: three icons, their group, a manifest.
ResourceTree stubResources() {
  ResourceTree tree;
  // Each icon differs in length and content, 41 bytes of 1, 42 of 2 and 43 of 3, so a test can
  // tell which one it got back.
  for (uint32_t i = 1; i <= 3; ++i) tree.items.push_back(item(numbered(resourceTypeIcon), numbered(i), 0x409, Bytes(40 + i, static_cast<unsigned char>(i))));
  // The group has the size of one with three entries, 6 + 3 * 14 = 48 bytes, but its content is
  // plain filler.
  tree.items.push_back(item(numbered(resourceTypeGroupIcon), numbered(1), 0x409, Bytes(6 + 3 * 14, 7)));
  tree.items.push_back(item(numbered(resourceTypeManifest), numbered(1), 0x409, Bytes{'<', 'x', '/', '>'}));
  return tree;
}

// The order matters: windowsTestStub replaces the data of the third entry by index. The sections
// without data here have a flag set instead, which makes makeImage generate their content.
std::vector<TestSection> stubSections() {
  return {{".text", code, Bytes(0x300, 0xC3)},
          {".data", readWriteData, Bytes(0x20, 0x11)},
          {".zqvpay", readOnlyData, Bytes(64, 0x5A)},
          {".rsrc", readWriteData, {}, true},
          {".reloc", 0x42000040, {}, false, true}};
}

// Writes a PE32+ image of sections, laid out as a linker does, with tree in its resource section.
Bytes makeImage(std::vector<TestSection> sections, const ResourceTree &tree) {
  Bytes image(headersSize, 0);
  image[0] = 'M';
  image[1] = 'Z';
  storeU32(&image, 0x3C, 0x40);
  image[0x40] = 'P';
  image[0x41] = 'E';
  storeU16(&image, 0x44, 0x8664);
  storeU16(&image, 0x46, static_cast<uint16_t>(sections.size()));
  storeU32(&image, 0x48, 0x12345678);  // time stamp
  storeU16(&image, 0x54, 240);          // optional header size
  storeU16(&image, 0x56, 0x22);
  storeU16(&image, optionalOffset, 0x20B);
  storeU32(&image, optionalOffset + 16, 0x1000);  // entry point
  storeU32(&image, optionalOffset + 32, sectionAlignment);
  storeU32(&image, optionalOffset + 36, fileAlignment);
  storeU32(&image, optionalOffset + 60, headersSize);
  storeU16(&image, optionalOffset + 68, 3);  // console
  storeU32(&image, optionalOffset + 108, 16);
  uint32_t address = sectionAlignment, offset = headersSize, initialized = 0;
  for (size_t i = 0; i < sections.size(); ++i) {
    TestSection &section = sections[i];
    if (section.resources || section.rawResources) {
      if (section.resources) section.data = writeResourceTree(tree, address);
      storeU32(&image, optionalOffset + 112 + 2 * 8, address);
      storeU32(&image, optionalOffset + 112 + 2 * 8 + 4, static_cast<uint32_t>(section.data.size()));
    }
    if (section.relocations) {
      section.data.clear();
      appendU32(&section.data, sectionAlignment);  // the page of the first section
      appendU32(&section.data, 12);
      appendU16(&section.data, 0xA010);  // a 64-bit address at offset 0x10
      appendU16(&section.data, 0);
      storeU32(&image, optionalOffset + 112 + 5 * 8, address);
      storeU32(&image, optionalOffset + 112 + 5 * 8 + 4, 12);
    }
    const size_t header = optionalOffset + 240 + i * 40;
    std::copy(section.name.begin(), section.name.end(), image.begin() + header);
    const uint32_t rawSize = static_cast<uint32_t>(alignUp(section.data.size(), fileAlignment));
    storeU32(&image, header + 8, static_cast<uint32_t>(section.data.size()));
    storeU32(&image, header + 12, address);
    storeU32(&image, header + 16, rawSize);
    storeU32(&image, header + 20, offset);
    storeU32(&image, header + 36, section.characteristics);
    image.insert(image.end(), section.data.begin(), section.data.end());
    padTo(&image, fileAlignment);
    if (section.characteristics & 0x40) initialized += rawSize;
    address += static_cast<uint32_t>(alignUp(section.data.size(), sectionAlignment));
    offset += rawSize;
  }
  storeU32(&image, optionalOffset + 8, initialized);
  storeU32(&image, optionalOffset + 56, address);
  storeU32(&image, optionalOffset + 64, computePeChecksum(image, optionalOffset + 64));
  return image;
}

// An icon file of the given images (each data block stored as it is).
Bytes makeIcon(const std::vector<Bytes> &images) {
  Bytes icon;
  appendU16(&icon, 0);
  appendU16(&icon, 1);
  appendU16(&icon, static_cast<uint16_t>(images.size()));
  // Image data starts behind the 6-byte header and one 16-byte entry per image: with two images
  // the first begins at 38.
  uint32_t offset = static_cast<uint32_t>(6 + 16 * images.size());
  for (const Bytes &image : images) {
    for (unsigned char field : {16, 16, 0, 0}) icon.push_back(field);
    appendU16(&icon, 1);
    appendU16(&icon, 32);
    appendU32(&icon, static_cast<uint32_t>(image.size()));
    appendU32(&icon, offset);
    offset += static_cast<uint32_t>(image.size());
  }
  for (const Bytes &image : images) icon.insert(icon.end(), image.begin(), image.end());
  return icon;
}

Bytes bitmapImage(unsigned char fill, uint32_t width, uint32_t height) {
  Bytes image;
  appendU32(&image, 40);
  appendU32(&image, width);
  appendU32(&image, 2 * height);
  // Only the first 12 header bytes are set. The other 28 and the 64 bytes after the header all
  // hold fill, whatever the width and height.
  image.resize(40 + 64, fill);
  return image;
}

Bytes pngImage(uint32_t width, uint32_t height) {
  Bytes image{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 0, 0, 0, 13, 'I', 'H', 'D', 'R'};
  for (uint32_t value : {width, height}) {
    // PNG numbers are big-endian, unlike the rest of these formats, so the highest byte goes
    // first: 16 becomes 00 00 00 10.
    for (int shift = 24; shift >= 0; shift -= 8) image.push_back(static_cast<unsigned char>(value >> shift));
  }
  image.insert(image.end(), {8, 6, 0, 0, 0, 'r', 'e', 's', 't'});
  return image;
}


Bytes placeholderRegion(uint32_t flags) {
  const std::u16string texts[] = {u"{CACHE_DIR}\\Stub\\Default", u"Stub Company", u"Stub Product", u"9.9.9.9"};
  Bytes region{'Z', 'Q', 'V', 'R', 'E', 'G', 'O', 'N'};
  appendU32(&region, 3);  // the region format's version
  appendU32(&region, flags);
  region.resize(96, 0);  // the header: no block, no table, no fixed arguments
  size_t at = 96;
  for (size_t i = 0; i < 4; ++i) {
    storeU32(&region, 48 + 8 * i, static_cast<uint32_t>(at));
    storeU32(&region, 52 + 8 * i, static_cast<uint32_t>(texts[i].size()));
    at += 2 * (texts[i].size() + 1);
  }
  for (const std::u16string &text : texts) {
    for (char16_t unit : text) appendU16(&region, unit);
    appendU16(&region, 0);
  }
  // The block (none) and the table (none) begin where the texts end; the checksum covers them all.
  for (size_t field : {16, 32}) storeU32(&region, field, static_cast<uint32_t>(region.size()));
  storeU32(&region, 80, static_cast<uint32_t>(crc32(0, region.data(), static_cast<uInt>(region.size()))));
  return region;
}

Bytes windowsTestStub(uint32_t flags) {
  std::vector<TestSection> sections = stubSections();
  // The region takes 198 bytes instead of 64, still within one file alignment unit, so the
  // sections behind it keep their places.
  sections[2].data = placeholderRegion(flags);
  return makeImage(sections);
}

Bytes windowsTestProgram(const std::u16string &company, const std::u16string &product, const uint16_t version[4],
                         const Bytes &iconImage) {
  ResourceTree tree;
  tree.items.push_back(item(numbered(resourceTypeVersion), numbered(1), 0x409,
                            buildVersionInfo(version, company, product, u"ignored, the numbers count")));
  if (!iconImage.empty()) {
    tree.items.push_back(item(numbered(resourceTypeIcon), numbered(7), 0x409, iconImage));
    Bytes group;
    appendU16(&group, 0);
    appendU16(&group, 1);
    appendU16(&group, 1);
    for (unsigned char field : {16, 16, 0, 0}) group.push_back(field);
    appendU16(&group, 1);
    appendU16(&group, 32);
    appendU32(&group, static_cast<uint32_t>(iconImage.size()));
    // A group entry ends in the icon's resource number where an icon file has an offset. It must
    // match the 7 the icon was added under.
    appendU16(&group, 7);
    tree.items.push_back(item(numbered(resourceTypeGroupIcon), numbered(1), 0x409, group));
  }
  return makeImage({{".text", code, Bytes(0x300, 0xC3)}, {".rsrc", readOnlyData, {}, true}}, tree);
}
