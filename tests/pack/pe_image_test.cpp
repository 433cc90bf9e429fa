// The packer's PE reader, layout and writer, resource tree and icon reader, on small images made
// here byte by byte: what a finished stub holds, what is refused and why, and that the same inputs
// give the same bytes.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "icon_file.h"
#include "pe_image.h"
#include "pe_resources.h"
#include "pe_test_image.h"

namespace {

// Stubs, icons and resource trees are built in memory, passed to the code under test and, where it
// succeeds, read back and compared with the model of the input. Damaged inputs are sound ones with
// a single field, size or section changed, so an error text can be tied to one cause. Sections are
// addressed by index: .data is 1, the region .zqvpay 2, the resources 3 and .reloc 4, and
// finishing may move just what follows the region. Numeric offsets count from the start of the
// header or directory they fall in. The LinkedStub tests repeat the main checks on a stub that a
// real linker made.
WindowsStubFinish finishWith(Bytes region) {
  WindowsStubFinish finish;
  finish.region = std::move(region);
  finish.company = "Quarvel, LLC";
  // The accented letter is two bytes in UTF-8 and one unit in UTF-16, so the version resource
  // shows whether the text was converted or merely widened byte by byte.
  finish.product = "Caf\xC3\xA9 App";
  // 65535 is the highest value of a 16-bit part. Packed in pairs, the four numbers give 0x0001FFFF
  // and 0x0000002A.
  finish.version = "1.65535.0.42";
  return finish;
}

// Returns the first item of that numbered type and name in whatever language, or nullptr. The
// pointer leads into tree.items, so it is good as long as the tree lives and its list is not
// changed.
const ResourceItem *findItem(const ResourceTree &tree, uint32_t type, uint32_t name) {
  for (const ResourceItem &found : tree.items) {
    if (!found.type.isName && found.type.number == type && !found.name.isName && found.name.number == name) return &found;
  }
  return nullptr;
}

size_t countType(const ResourceTree &tree, uint32_t type) {
  size_t count = 0;
  // The comparison adds 0 or 1. Types that have a name are left out, whatever their number field
  // holds.
  for (const ResourceItem &found : tree.items) count += !found.type.isName && found.type.number == type;
  return count;
}

// Looks for the text as UTF-16 bytes at any offset, without a terminator. A text that is part of a
// longer one is found as well, so a match proves that the text is there but not which field holds
// it.
bool containsText(const Bytes &data, const std::u16string &text) {
  Bytes encoded;
  for (char16_t unit : text) appendU16(&encoded, unit);
  return std::search(data.begin(), data.end(), encoded.begin(), encoded.end()) != data.end();
}

// Uses EXPECT because ASSERT cannot leave a function that returns a value. After a failure the
// caller goes on with whatever model was filled in, so tests that index its sections first assert
// how many there are.
PeImage readOrFail(const Bytes &image) {
  PeImage model;
  std::string error;
  EXPECT_TRUE(readPeImage(image, "image.exe", &model, &error)) << error;
  return model;
}

// The checksum adds the file as little-endian 16-bit words, folds each carry back into the low 16
// bits and finally adds the length in bytes. The first case comes to 0x0201 + 0x0403 + 0x00FF + 9
// = 0x070C.
TEST(PeChecksum, FoldsCarriesSkipsItsFieldAndAddsTheLength) {
  // Words 0x0201 and 0x0403, the field (4..7) skipped, an odd last byte 0xFF as 0x00FF, length 9.
  EXPECT_EQ(computePeChecksum({1, 2, 3, 4, 0xAA, 0xBB, 0xCC, 0xDD, 0xFF}, 4), 0x0201u + 0x0403u + 0x00FFu + 9u);
  // 0xFFFF + 0xFFFF folds to 0xFFFF (one's complement), three times; then the length 10.
  EXPECT_EQ(computePeChecksum({0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 9, 9, 9, 9}, 6), 0xFFFFu + 10u);
  // The field's own bytes never count, so storing the result leaves it unchanged.
  Bytes image = makeImage(stubSections());
  // Offset 64 of the optional header is the checksum field. makeImage has already filled it, so
  // the value read here serves as the expected one after the field is overwritten.
  const uint32_t stored = readU32(image, optionalOffset + 64);
  storeU32(&image, optionalOffset + 64, 0xDEADBEEF);
  EXPECT_EQ(computePeChecksum(image, optionalOffset + 64), stored);
}

TEST(ResourceTree, ReadsBackWhatItWroteWithNamesLevelsAndLanguages) {
  ResourceTree tree = stubResources();
  tree.timeDateStamp = 0x01020304;
  tree.majorVersion = 4;
  // The new items go in with ZEBRA before ALPHA and behind numbered types, so the writer has to
  // sort them. The manifest among them shares type and name with the one from stubResources and is
  // told apart by its language.
  tree.items.push_back(item(named(u"ZEBRA"), named(u"PAGE"), 0x407, Bytes{1, 2, 3}));
  tree.items.push_back(item(named(u"ZEBRA"), numbered(7), 0x409, Bytes{4}));
  tree.items.push_back(item(named(u"ALPHA"), named(u"A"), 0, Bytes(1000, 9)));
  tree.items.push_back(item(numbered(resourceTypeManifest), numbered(1), 0x407, Bytes{'d', 'e'}));
  tree.items[0].codePage = 1252;
  // Data entries hold addresses relative to the image and not to the section. The writer and the
  // reader must therefore be given the same section address, here 0x7000.
  const Bytes written = writeResourceTree(tree, 0x7000);
  ResourceTree read;
  std::string reason;
  ASSERT_TRUE(readResourceTree(written, 0x7000, &read, &reason)) << reason;
  ASSERT_EQ(read.items.size(), tree.items.size());
  EXPECT_EQ(read.timeDateStamp, 0x01020304u);
  EXPECT_EQ(read.majorVersion, 4);
  // Named entries come first at every level, as Windows searches them.
  EXPECT_EQ(read.items[0].type.name, u"ALPHA");
  EXPECT_EQ(read.items[1].name.name, u"PAGE");
  EXPECT_EQ(read.items[2].name.number, 7u);
  // The written order differs from the order in tree.items, so every expected item is looked for
  // at any position and compared in all its fields. With the equal counts asserted above, a lost
  // or altered item shows up here.
  for (const ResourceItem &expected : tree.items) {
    bool found = false;
    for (const ResourceItem &actual : read.items) {
      found |= actual.type.isName == expected.type.isName && actual.type.name == expected.type.name &&
               actual.type.number == expected.type.number && actual.name.isName == expected.name.isName &&
               actual.name.name == expected.name.name && actual.name.number == expected.name.number &&
               actual.language == expected.language && actual.codePage == expected.codePage && actual.data == expected.data;
    }
    EXPECT_TRUE(found) << "an item of " << expected.data.size() << " bytes was lost";
  }
  // Writing the sorted tree once more must give the same bytes, so the output depends on the
  // resources and not on the order in which they were added. Finishing a finished stub without a
  // change relies on this.
  EXPECT_EQ(writeResourceTree(read, 0x7000), written);
}

TEST(ResourceTree, RefusesDamage) {
  const Bytes good = writeResourceTree(stubResources(), 0x7000);
  ResourceTree read;
  std::string reason;
  EXPECT_FALSE(readResourceTree(good, 0x9000, &read, &reason));  // data RVAs before the section
  EXPECT_NE(reason.find("outside the resource section"), std::string::npos) << reason;
  Bytes loop = good;
  // A directory is a 16-byte header followed by 8-byte entries, and the second half of an entry is
  // an offset whose top bit marks a further directory. 0x80000000 thus means a directory at offset
  // 0. A reader that followed it without remembering where it had been would go round in circles.
  storeU32(&loop, 16 + 4, 0x80000000u);  // the first type's directory is the root again
  EXPECT_FALSE(readResourceTree(loop, 0x7000, &read, &reason));
  EXPECT_NE(reason.find("reached twice"), std::string::npos) << reason;
  // Two data entries that name the same bytes: each copy would cost the whole data again.
  ResourceTree two;
  two.items.push_back(item(numbered(10), numbered(1), 0, Bytes(1000, 1)));
  two.items.push_back(item(numbered(10), numbered(2), 0, Bytes(1, 2)));
  Bytes shared = writeResourceTree(two, 0x7000);
  // Skips the directories to reach the data entries: the root with one type (24 bytes), the type
  // with two names (32) and two names with one language each (2 * 24), 104 bytes in all. A data
  // entry is 16 bytes long and starts with the address and the size of its data, so the next two
  // lines make the second entry name the 1,000 bytes of the first.
  const size_t dataEntries = (16 + 8) + (16 + 2 * 8) + 2 * (16 + 8);
  storeU32(&shared, dataEntries + 16, readU32(shared, dataEntries));
  storeU32(&shared, dataEntries + 16 + 4, 1000);
  EXPECT_FALSE(readResourceTree(shared, 0x7000, &read, &reason));
  EXPECT_NE(reason.find("shared or overlaps"), std::string::npos) << reason;
  Bytes unordered = good;
  storeU16(&unordered, 12, 1);  // the root claims a named entry first; its first entry is numbered
  EXPECT_FALSE(readResourceTree(unordered, 0x7000, &read, &reason));
  EXPECT_NE(reason.find("named entries are not first"), std::string::npos) << reason;
  // One resource more than the reader takes, so that every directory written later fits its
  // 16-bit counts, even with the types that finishing adds.
  ResourceTree many;
  // The languages run from 0 to 65,531 and still fit into 16 bits. The resource beyond the limit
  // goes under a second name, so no directory here is too full and it is the total that is
  // refused.
  for (uint32_t i = 0; i < 65532; ++i) many.items.push_back(item(numbered(10), numbered(1), i, Bytes{1}));
  many.items.push_back(item(numbered(10), numbered(2), 0, Bytes{1}));
  EXPECT_FALSE(readResourceTree(writeResourceTree(many, 0x7000), 0x7000, &read, &reason));
  EXPECT_NE(reason.find("more than 65532 resources"), std::string::npos) << reason;
  // 20 bytes hold the root's 16-byte header and half of its first entry.
  Bytes cut(good.begin(), good.begin() + 20);
  EXPECT_FALSE(readResourceTree(cut, 0x7000, &read, &reason));
  EXPECT_NE(reason.find("damaged"), std::string::npos) << reason;
}

TEST(IconFile, ReadsBitmapAndPngImages) {
  std::vector<IconImage> images;
  std::string error;
  ASSERT_TRUE(readIconFile(makeIcon({bitmapImage(1), pngImage()}), "app.ico", &images, &error)) << error;
  ASSERT_EQ(images.size(), 2u);
  // An image comes back with its own header or PNG signature and is not decoded. Finishing later
  // stores these same bytes as an icon resource.
  EXPECT_EQ(images[0].data, bitmapImage(1));
  EXPECT_EQ(images[1].data, pngImage());
  EXPECT_EQ(images[1].bitCount, 32);
}

TEST(IconFile, RefusesWhatIsNotAnIcon) {
  const Bytes good = makeIcon({bitmapImage(1)});
  // Returns the sound icon with one field of 2 or 4 bytes replaced. The directory has 6 bytes: a
  // reserved field, the type at 2 and the count at 4. A 16-byte entry follows, with the width and
  // height in its first two bytes, the data size at 8 and the data offset at 12, so the single
  // image starts at 6 + 16 = 22.
  auto changed = [&](size_t offset, uint32_t value, int width) {
    Bytes bytes = good;
    if (width == 2) storeU16(&bytes, offset, static_cast<uint16_t>(value));
    else storeU32(&bytes, offset, value);
    return bytes;
  };
  // Nine images would need 6 + 9 * 16 = 150 bytes of directory. The offset 0xFFFFFFF0 plus the
  // size passes 2^32, so a 32-bit sum would come out small and seem to lie inside the file. A
  // bitmap's height in an icon counts the colour rows and the mask rows together, so the odd 33
  // cannot be halved. Clearing both size bytes lists the image as 256x256.
  const struct {
    const char *what;
    Bytes bytes;
    const char *reason;
  } cases[] = {
      {"empty file", {}, "shorter than an icon directory"},
      {"reserved field set", changed(0, 1, 2), "no icon directory"},
      {"a cursor", changed(2, 2, 2), "no icon directory"},
      {"no images", changed(4, 0, 2), "holds no images"},
      {"directory past the end", changed(4, 9, 2), "runs past the end"},
      {"empty image", changed(6 + 8, 0, 4), "image 1 is empty"},
      {"image past the end", changed(6 + 8, 1000, 4), "image 1 lies outside"},
      {"image inside the directory", changed(6 + 12, 6, 4), "image 1 lies outside"},
      {"offset wraps around", changed(6 + 12, 0xFFFFFFF0u, 4), "image 1 lies outside"},
      {"neither PNG nor bitmap", makeIcon({Bytes(60, 'x')}), "neither a PNG nor a bitmap"},
      // The directory lists every image as 16x16 (makeIcon).
      {"a PNG larger than listed", makeIcon({pngImage(64, 64)}), "image 1 is listed as 16x16 but holds a 64x64 PNG"},
      {"a PNG narrower than listed", makeIcon({pngImage(16, 8)}), "holds a 16x8 PNG"},
      {"a bitmap larger than listed", makeIcon({bitmapImage(1, 32, 32)}), "holds a 32x32 bitmap"},
      {"a bitmap height without its mask rows", changed(6 + 16 + 8, 33, 4), "does not tell its size"},
      {"a PNG without its header chunk", makeIcon({Bytes{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 'x'}}),
       "does not tell its size"},
      {"listed as 256 but 16", changed(6, 0, 2), "image 1 is listed as 256x256 but holds a 16x16 bitmap"},
  };
  for (const auto &test : cases) {
    std::vector<IconImage> images;
    std::string error;
    EXPECT_FALSE(readIconFile(test.bytes, "bad.ico", &images, &error)) << test.what;
    // The message has to start with the name that was passed in, which is how a user learns which
    // file is meant.
    EXPECT_EQ(error.rfind("bad.ico: ", 0), 0u) << test.what << ": " << error;
    EXPECT_NE(error.find(test.reason), std::string::npos) << test.what << ": " << error;
  }
}

TEST(VersionResource, ItsSizeIsTheBuiltOnesAndTextsBeyondSixteenBitLengthsAreRefused) {
  const uint16_t numbers[4] = {1, 2, 3, 4};
  // Texts are stored in 16-bit units and the parts after them are padded to 4 bytes, so odd and
  // even lengths pad differently. The short lengths cover both, for the company and for the
  // product in turn. A size computed without building the resource must get each padding right.
  for (const size_t units : {0, 1, 2, 3, 4, 5, 100, 16000}) {
    const std::u16string text(units, u'x');
    EXPECT_EQ(versionInfoSize(text, u"P", u"1.2.3.4"), buildVersionInfo(numbers, text, u"P", u"1.2.3.4").size()) << units;
    EXPECT_EQ(versionInfoSize(u"C", text, u"1.2.3.4"), buildVersionInfo(numbers, u"C", text, u"1.2.3.4").size()) << units;
  }
  // The longest product that fits with this company: the resource's own length field counts it
  // whole; one unit more and the 16-bit lengths would wrap, so finishing refuses it.
  size_t longest = 0;
  while (versionInfoSize(u"Me", std::u16string(longest + 1, u'p'), u"1.2.3.4") <= versionInfoSizeMax) ++longest;
  const Bytes fits = buildVersionInfo(numbers, u"Me", std::u16string(longest, u'p'), u"1.2.3.4");
  EXPECT_LE(fits.size(), 65535u);
  EXPECT_EQ(readU16(fits, 0), fits.size());
  // One unit more makes the resource larger than its 16-bit length field can say, which shows that
  // versionInfoSizeMax is not stricter than it has to be.
  EXPECT_GT(buildVersionInfo(numbers, u"Me", std::u16string(longest + 1, u'p'), u"1.2.3.4").size(), 65535u);
  const Bytes stub = makeImage(stubSections());
  for (const size_t units : {size_t{0}, size_t{1}, longest, longest + 1}) {
    WindowsStubFinish finish = finishWith(Bytes{1});
    finish.company = "Me";
    // ASCII letters take one byte in UTF-8 and one unit in UTF-16, so the limit found above in
    // units also holds for this string.
    finish.product = std::string(units, 'p');
    finish.version = "1.2.3.4";
    Bytes out;
    std::string error;
    // Finishing must draw the line exactly where versionInfoSize does: longest is accepted and
    // longest + 1 is refused.
    const bool finished = finishWindowsStub(stub, "stub.exe", finish, &out, &error);
    EXPECT_EQ(finished, units <= longest) << units << ": " << error;
    if (!finished) EXPECT_NE(error.find("too long for the version resource"), std::string::npos) << error;
  }
}

TEST(IconFile, TakesADirectoryThatAgreesWithItsImages) {
  // makeIcon lists every image as 16x16, so the size bytes are corrected by hand. They are single
  // bytes and cannot hold 256, for which an icon directory writes 0. The second entry lies 16
  // bytes after the first.
  Bytes large = makeIcon({pngImage(256, 256), pngImage(512, 512)});
  large[6] = large[7] = 0;  // 0 lists 256, or more for a PNG
  large[6 + 16] = large[6 + 16 + 1] = 0;
  std::vector<IconImage> images;
  std::string error;
  EXPECT_TRUE(readIconFile(large, "large.ico", &images, &error)) << error;
  EXPECT_EQ(images.size(), 2u);
}

TEST(ImageVersion, AcceptsFourNumbersUpTo65535WithoutLeadingZeros) {
  for (const char *good : {"0.0.0.0", "1.2.3.4", "65535.65535.65535.65535", "10.0.100.9"}) {
    EXPECT_TRUE(isValidImageVersion(good)) << good;
  }
  // Each number has to fit into a 16-bit part of the version resource, so 65536 is the first one
  // refused. The others break the form: too few or too many parts, a leading zero, a sign, an
  // empty part, letters, or something after the last digit.
  for (const char *bad : {"", "1.2.3", "1.2.3.4.5", "1.2.3.65536", "01.2.3.4", "1.2.3.-4", "1..3.4", "1.2.3.4 ",
                          "a.b.c.d", "1.2.3.99999", "1.2.3.4."}) {
    EXPECT_FALSE(isValidImageVersion(bad)) << bad;
  }
}

TEST(FinishStub, WritesRegionVersionAndIconAndKeepsEverythingElse) {
  const Bytes stub = makeImage(stubSections());
  const Bytes icon = makeIcon({bitmapImage(1), pngImage(), bitmapImage(2)});
  WindowsStubFinish finish = finishWith(Bytes(5000, 0x42));
  finish.icon = &icon;
  finish.iconName = "app.ico";
  Bytes out;
  std::string error;
  ASSERT_TRUE(finishWindowsStub(stub, "stub.exe", finish, &out, &error)) << error;

  Bytes region;
  ASSERT_TRUE(readWindowsRegion(out, "out.exe", &region, &error)) << error;
  EXPECT_EQ(region, finish.region);
  const PeImage before = readOrFail(stub);
  const PeImage after = readOrFail(out);
  ASSERT_EQ(after.sections.size(), before.sections.size());
  // Sections before the region keep their place and bytes; the region keeps its address.
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(after.sections[i].virtualAddress, before.sections[i].virtualAddress) << i;
    if (i < 2) EXPECT_EQ(after.sections[i].data, before.sections[i].data) << i;
  }
  EXPECT_EQ(after.sections[2].characteristics, 0x40000040u);
  EXPECT_EQ(after.sections[2].virtualSize, 5000u);
  // The region's raw data starts on a page of the file, so a loader maps it rather than reading it.
  EXPECT_EQ(after.sections[2].rawOffset % 4096, 0u);
  EXPECT_GE(after.sections[2].rawOffset, after.sections[1].rawOffset + after.sections[1].rawSize);
  EXPECT_EQ(after.sections[3].virtualAddress, 0x5000u);  // 0x3000 + 5000 bytes, rounded up
  EXPECT_EQ(after.sections[4].virtualAddress, after.sections[3].virtualAddress + alignUp(after.sections[3].virtualSize, sectionAlignment));
  EXPECT_EQ(after.directories[directoryResources].rva, after.sections[3].virtualAddress);
  EXPECT_EQ(after.directories[directoryRelocations].rva, after.sections[4].virtualAddress);
  EXPECT_EQ(after.directories[directoryRelocations].size, 12u);
  EXPECT_EQ(after.sections[4].data, before.sections[4].data);
  EXPECT_EQ(after.sizeOfImage, after.sections[4].virtualAddress + sectionAlignment);
  uint32_t initialized = 0;
  for (const PeSection &section : after.sections) initialized += (section.characteristics & 0x40) ? section.rawSize : 0;
  EXPECT_EQ(after.sizeOfInitializedData, initialized);
  EXPECT_EQ(after.checksum, computePeChecksum(out, optionalOffset + 64));
  EXPECT_EQ(readU32(out, 0x48), 0x12345678u);

  // The manifest is kept; the icons are the file's, numbered from 1; the group names them.
  const ResourceTree &tree = after.resources;
  ASSERT_NE(findItem(tree, resourceTypeManifest, 1), nullptr);
  EXPECT_EQ(findItem(tree, resourceTypeManifest, 1)->data, findItem(before.resources, resourceTypeManifest, 1)->data);
  EXPECT_EQ(countType(tree, resourceTypeIcon), 3u);
  ASSERT_NE(findItem(tree, resourceTypeIcon, 2), nullptr);
  EXPECT_EQ(findItem(tree, resourceTypeIcon, 2)->data, pngImage());
  EXPECT_EQ(findItem(tree, resourceTypeIcon, 2)->language, 0x409u);
  const ResourceItem *group = findItem(tree, resourceTypeGroupIcon, 1);
  ASSERT_NE(group, nullptr);
  ASSERT_EQ(group->data.size(), 6u + 3 * 14);
  EXPECT_EQ(readU16(group->data, 4), 3);
  EXPECT_EQ(readU32(group->data, 6 + 14 + 8), pngImage().size());
  EXPECT_EQ(readU16(group->data, 6 + 2 * 14 + 12), 3);

  const ResourceItem *version = findItem(tree, resourceTypeVersion, 1);
  ASSERT_NE(version, nullptr);
  EXPECT_EQ(version->language, 0x409u);
  EXPECT_EQ(readU16(version->data, 0), version->data.size());
  EXPECT_TRUE(containsText(version->data, u"VS_VERSION_INFO"));
  const size_t fixed = 40;  // after the header and the padded key
  EXPECT_EQ(readU32(version->data, fixed), 0xFEEF04BDu);
  EXPECT_EQ(readU32(version->data, fixed + 8), 0x0001FFFFu);
  EXPECT_EQ(readU32(version->data, fixed + 12), 0x0000002Au);
  EXPECT_EQ(readU32(version->data, fixed + 16), 0x0001FFFFu);
  for (const std::u16string text : {u"CompanyName", u"Quarvel, LLC", u"FileDescription", u"Caf\u00E9 App", u"ProductName",
                                    u"FileVersion", u"1.65535.0.42", u"ProductVersion", u"040904B0", u"Translation"}) {
    EXPECT_TRUE(containsText(version->data, text));
  }
}

TEST(FinishStub, SameInputsGiveTheSameBytesAndFinishingAgainChangesNothing) {
  const Bytes stub = makeImage(stubSections());
  const WindowsStubFinish finish = finishWith(Bytes(70000, 0x17));
  Bytes first, second, again;
  std::string error;
  ASSERT_TRUE(finishWindowsStub(stub, "stub.exe", finish, &first, &error)) << error;
  ASSERT_TRUE(finishWindowsStub(stub, "stub.exe", finish, &second, &error)) << error;
  EXPECT_EQ(first, second);
  // The input is now a finished launcher. Its region and version resource have to be replaced and
  // not added to, or the second result would grow.
  ASSERT_TRUE(finishWindowsStub(first, "first.exe", finish, &again, &error)) << error;
  EXPECT_EQ(again, first);
  // Without an icon file the stub's icons stay as they are.
  EXPECT_EQ(countType(readOrFail(first).resources, resourceTypeIcon), 3u);
  // The temporary model lives to the end of this statement, so the pointer that findItem returns
  // may be followed here but must not be kept.
  EXPECT_EQ(findItem(readOrFail(first).resources, resourceTypeIcon, 3)->data, Bytes(43, 3));
  // A smaller region shrinks the image again.
  Bytes smaller;
  ASSERT_TRUE(finishWindowsStub(first, "first.exe", finishWith(Bytes{1}), &smaller, &error)) << error;
  EXPECT_LT(smaller.size(), first.size());
  Bytes region;
  ASSERT_TRUE(readWindowsRegion(smaller, "smaller.exe", &region, &error)) << error;
  EXPECT_EQ(region, Bytes{1});
}

TEST(FinishStub, RefusesWhatItCannotFinish) {
  const Bytes stub = makeImage(stubSections());
  // Returns a copy of the stub with one 32-bit field changed. The magic has its own helper because
  // it is 16 bits wide, and a 32-bit store would also overwrite the two bytes behind it.
  auto with = [&](size_t offset, uint32_t value) {
    Bytes bytes = stub;
    storeU32(&bytes, offset, value);
    return bytes;
  };
  auto withMagic = [&](uint16_t magic) {
    Bytes bytes = stub;
    storeU16(&bytes, optionalOffset, magic);
    return bytes;
  };
  std::vector<TestSection> unnamed = stubSections();
  unnamed[2].name = ".rdata2";
  // Its large version resource is replaced by a small one: the resources shrink by a page.
  std::vector<TestSection> regionLast = stubSections();
  // Moves the region from third place to the end, behind the resources and relocations. When the
  // resources then shrink, all that follows them would slide down, and the region has to keep its
  // address.
  std::rotate(regionLast.begin() + 2, regionLast.begin() + 3, regionLast.end());
  ResourceTree largeVersion = stubResources();
  largeVersion.items.push_back(item(numbered(resourceTypeVersion), numbered(1), 0x409, Bytes(5000, 0)));
  // The first field of a relocation block is the address of the page it applies to. The last case
  // stores 0x3000 there, the region's address, so that the block points into it.
  const uint32_t relocationData = readOrFail(stub).sections[4].rawOffset;
  const uint32_t resourceAddress = readOrFail(stub).sections[3].virtualAddress;
  std::vector<TestSection> dataAfter = stubSections();
  // Puts a section between the region and the resources. When the region grows, this one would
  // have to move, and unlike resources and relocations it is not rewritten for a new address.
  dataAfter.insert(dataAfter.begin() + 3, TestSection{".tls", readWriteData, Bytes(16, 1)});
  Bytes appended = stub;
  appended.push_back(0);
  // .data holds one 0x200-byte block; half of it is a raw size no image of this alignment has.
  const size_t dataHeader = optionalOffset + 240 + 1 * 40;
  // In the optional header the entry point is at 16, the file alignment at 36 and the directories
  // from 112 on, 8 bytes each. Directory 4 is the certificate table, whose nonzero size marks the
  // image as signed, and directory 5 the base relocations. 0x300 is refused as an alignment
  // because it is no power of two.
  const struct {
    const char *what;
    Bytes bytes;
    const char *reason;
  } cases[] = {
      {"not a PE", Bytes(4096, 'x'), "stub.exe: not a Windows executable"},
      {"MZ without PE", Bytes(stub.begin(), stub.begin() + 0x40), "stub.exe: not a Windows executable"},
      {"a 32-bit image", withMagic(0x10B), "stub.exe: a 32-bit (PE32) image"},
      {"another machine", with(0x44, 0x014C), "stub.exe: not a 64-bit x86"},
      {"truncated in a section", Bytes(stub.begin(), stub.end() - 0x200), "stub.exe: truncated: section .reloc"},
      {"truncated in the headers", Bytes(stub.begin(), stub.begin() + 0x60), "stub.exe: truncated"},
      {"signed", with(optionalOffset + 112 + 4 * 8 + 4, 0x100), "stub.exe: the stub is signed; pack an unsigned stub and sign the finished launcher"},
      {"no region section", makeImage(unnamed), "stub.exe: is not a launcher stub (it has no .zqvpay section)"},
      {"region after the resources", makeImage(regionLast, largeVersion), "stub.exe: section .zqvpay would have to move"},
      {"other data after the region", makeImage(dataAfter), "stub.exe: section .tls follows section .zqvpay and would have to move"},
      {"appended data", appended, "stub.exe: it has data after its last section"},
      {"odd alignment", with(optionalOffset + 36, 0x300), "stub.exe: its file or section alignment"},
      {"a raw size that is no multiple of FileAlignment", with(dataHeader + 16, 0x100),
       "stub.exe: section .data is not laid out after the one before it in the file"},
      {"entry point in the region", with(optionalOffset + 16, 0x3000), "stub.exe: its entry point lies in a section that has to move"},
      {"relocations among the resources", with(optionalOffset + 112 + 5 * 8, resourceAddress),
       "stub.exe: its base relocations lie in a section that is rewritten"},
      {"relocation into the region", with(relocationData, 0x3000), "stub.exe: a base relocation points into section .zqvpay"},
  };
  for (const auto &test : cases) {
    // out starts with a byte in it, so the check at the end shows that a refusal empties it and
    // does not merely leave it alone.
    Bytes out{1};
    std::string error;
    EXPECT_FALSE(finishWindowsStub(test.bytes, "stub.exe", finishWith(Bytes{1}), &out, &error)) << test.what;
    EXPECT_EQ(error.rfind(test.reason, 0), 0u) << test.what << ": " << error;
    EXPECT_TRUE(out.empty()) << test.what;
  }
}

// A block that would take the image past 4 GiB (the system's limit for an executable, and the
// reach of its 32-bit sizes) is refused before a byte is written; 3 GiB is laid out, its region on
// a page of the file.
TEST(FinishStub, RefusesAnImageOfMoreThanFourGibibytesBeforeWritingAnything) {
  const Bytes stub = makeImage(stubSections());
  const uint64_t gib = uint64_t{1} << 30;
  for (const uint64_t tail : {4 * gib, 4 * gib - 0x4000, 3 * gib}) {
    PeImage model = readOrFail(stub);
    PeSection &region = model.sections[2];
    ASSERT_EQ(region.name, regionSectionName);
    region.data = Bytes(100, 7);
    region.tailLength = tail;
    region.resized = true;
    model.sections[model.resourceSection].resized = true;
    std::string error;
    const bool laidOut = layOutPeImage(&model, "stub.exe", &error);
    EXPECT_EQ(laidOut, tail == 3 * gib) << tail << ": " << error;
    if (laidOut) {
      EXPECT_EQ(model.sections[2].rawOffset % 4096, 0u);
      EXPECT_EQ(model.sections[2].rawSize, alignUp(100 + tail, 512));
      EXPECT_GT(model.sections[3].rawOffset, 3 * gib);
      continue;
    }
    EXPECT_EQ(error, "stub.exe: the finished image would be larger than 4 GiB");
    // Finishing refuses the same block before it writes anything; its tail is never read.
    std::vector<unsigned char> memory;
    ImageSink sink;
    sink.memory = &memory;
    EXPECT_FALSE(finishWindowsStubTo(stub, "stub.exe", finishWith(Bytes(100, 7)), nullptr, tail, sink, &error));
    EXPECT_EQ(error, "stub.exe: the finished image would be larger than 4 GiB");
    EXPECT_TRUE(memory.empty());
  }
}

TEST(FinishStub, RefusesBadSettingsNamingTheOptionOrFile) {
  const Bytes stub = makeImage(stubSections());
  // A complete 6-byte directory with type 2, a cursor, and a count of 1.
  const Bytes badIcon{0, 0, 2, 0, 1, 0};
  WindowsStubFinish version = finishWith(Bytes{1});
  version.version = "1.2.3";
  WindowsStubFinish icon = finishWith(Bytes{1});
  // The settings keep a pointer to the icon's bytes and not a copy, so badIcon has to outlive
  // them.
  icon.icon = &badIcon;
  icon.iconName = "art/app.ico";
  WindowsStubFinish company = finishWith(Bytes{1});
  // The byte 0xFF occurs nowhere in valid UTF-8.
  company.company = "\xFF";
  WindowsStubFinish empty = finishWith({});
  const struct {
    const WindowsStubFinish *finish;
    const char *reason;
  } cases[] = {{&version, "--version \"1.2.3\": not four dot-separated numbers"},
               {&icon, "art/app.ico: not a usable icon file"},
               {&company, "--company: not valid UTF-8"},
               {&empty, "stub.exe: nothing to write into section .zqvpay"}};
  for (const auto &test : cases) {
    Bytes out;
    std::string error;
    EXPECT_FALSE(finishWindowsStub(stub, "stub.exe", *test.finish, &out, &error));
    EXPECT_EQ(error.rfind(test.reason, 0), 0u) << error;
  }
}

TEST(ReadRegion, ReadsASignedLauncherButNotAnImageWithoutTheSection) {
  Bytes out;
  std::string error;
  ASSERT_TRUE(finishWindowsStub(makeImage(stubSections()), "stub.exe", finishWith(Bytes(300, 8)), &out, &error)) << error;
  // A certificate table after the sections, as signing adds it.
  storeU32(&out, optionalOffset + 112 + 4 * 8, static_cast<uint32_t>(out.size()));
  storeU32(&out, optionalOffset + 112 + 4 * 8 + 4, 16);
  out.resize(out.size() + 16, 0x30);
  Bytes region;
  ASSERT_TRUE(readWindowsRegion(out, "signed.exe", &region, &error)) << error;
  EXPECT_EQ(region, Bytes(300, 8));
  std::vector<TestSection> unnamed = stubSections();
  unnamed[2].name = ".other";
  EXPECT_FALSE(readWindowsRegion(makeImage(unnamed), "plain.exe", &region, &error));
  EXPECT_EQ(error, "plain.exe: is not a launcher stub (it has no .zqvpay section)");
  EXPECT_TRUE(looksLikePeImage(out));
  EXPECT_FALSE(looksLikePeImage(Bytes{'M', 'Z'}));
}

#ifdef PE_TEST_STUB_PATH
// The test stub as mingw-w64's linker made it: its checksum is the linker's, and it finishes with
// everything before the region left as it was.
TEST(LinkedStub, ChecksumIsTheLinkersAndFinishingKeepsWhatComesFirst) {
  std::ifstream file(PE_TEST_STUB_PATH, std::ios::binary);
  const Bytes stub{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
  const PeImage before = readOrFail(stub);
  ASSERT_NE(before.checksum, 0u);
  EXPECT_EQ(computePeChecksum(stub, before.optionalHeaderOffset + 64), before.checksum);

  Bytes out;
  std::string error;
  ASSERT_TRUE(finishWindowsStub(stub, "pe_test_stub.exe", finishWith(Bytes(100000, 0x33)), &out, &error)) << error;
  const PeImage after = readOrFail(out);
  ASSERT_EQ(after.sections.size(), before.sections.size());
  size_t region = 0;
  while (region < before.sections.size() && before.sections[region].name != regionSectionName) ++region;
  ASSERT_LT(region, before.sections.size());
  for (size_t i = 0; i < region; ++i) {
    EXPECT_EQ(after.sections[i].virtualAddress, before.sections[i].virtualAddress) << before.sections[i].name;
    EXPECT_EQ(after.sections[i].rawOffset, before.sections[i].rawOffset) << before.sections[i].name;
    EXPECT_EQ(after.sections[i].data, before.sections[i].data) << before.sections[i].name;
  }
  EXPECT_EQ(after.sections[region].virtualAddress, before.sections[region].virtualAddress);
  EXPECT_EQ(after.sections[region].rawOffset % 4096, 0u);
  EXPECT_EQ(findItem(after.resources, resourceTypeManifest, 1)->data, findItem(before.resources, resourceTypeManifest, 1)->data);
  EXPECT_EQ(Bytes(out.begin(), out.begin() + 0x40), Bytes(stub.begin(), stub.begin() + 0x40));
}

// Finished with the texts and icon it was linked with, the stub gets back exactly the resources
// the resource compiler made: the same version resource, icons and group, byte for byte.
TEST(LinkedStub, GivenItsOwnSettingsGetsTheResourceCompilersResourcesBack) {
  std::ifstream file(PE_TEST_STUB_PATH, std::ios::binary);
  const Bytes stub{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
  std::ifstream iconFile(PE_TEST_STUB_ICON, std::ios::binary);
  const Bytes icon{std::istreambuf_iterator<char>(iconFile), std::istreambuf_iterator<char>()};
  // The settings below are the values the stub was linked with, so the resources have an expected
  // result that another tool produced. The region is unrelated to them and may hold anything but
  // nothing at all.
  WindowsStubFinish finish = finishWith(Bytes(10, 1));
  finish.company = PE_TEST_STUB_COMPANY;
  finish.product = PE_TEST_STUB_PRODUCT;
  finish.version = PE_TEST_STUB_VERSION;
  finish.icon = &icon;
  finish.iconName = PE_TEST_STUB_ICON;
  Bytes out;
  std::string error;
  ASSERT_TRUE(finishWindowsStub(stub, "pe_test_stub.exe", finish, &out, &error)) << error;
  const ResourceTree before = readOrFail(stub).resources;
  const ResourceTree after = readOrFail(out).resources;
  ASSERT_EQ(after.items.size(), before.items.size());
  EXPECT_EQ(countType(before, resourceTypeVersion), 1u);
  // With a single icon, a mistake in the numbering or in the order of the group's entries could go
  // unnoticed.
  EXPECT_GT(countType(before, resourceTypeIcon), 1u);
  // The items can be compared index by index because both images list their resources in the
  // sorted order of the directories. The counts were asserted equal above, so the index is valid
  // in both.
  for (size_t i = 0; i < before.items.size(); ++i) {
    EXPECT_EQ(after.items[i].type.number, before.items[i].type.number) << i;
    EXPECT_EQ(after.items[i].name.number, before.items[i].name.number) << i;
    EXPECT_EQ(after.items[i].language, before.items[i].language) << i;
    EXPECT_EQ(after.items[i].data, before.items[i].data) << "type " << before.items[i].type.number;
  }
}
#endif

}  // namespace
