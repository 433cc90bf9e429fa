// Windows (PE32+) images for the packer: a stub is read into a small model (headers, sections,
// resource tree), the model is changed, laid out again in one pass and written once.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "image_sink.h"
#include "le_bytes.h"
#include "pe_resources.h"

// The name of the section that holds a launcher's block, table of contents and settings.
constexpr char regionSectionName[] = ".zqvpay";

struct WindowsStubFinish {
  std::vector<unsigned char> region;      // the new content of the section named ".zqvpay"
  std::string company, product, version;  // UTF-8; version is four dot-separated numbers 0..65535
  const std::vector<unsigned char> *icon = nullptr;  // an .ico file's bytes; null keeps the stub's icon
  std::string iconName;                   // the icon file's name, for messages
  std::string executionLevel, uiAccess;   // the manifest's requestedExecutionLevel; empty keeps the stub's
};

// Finishes the PE stub read from stubName: replaces the content of section .zqvpay by finish.region,
// the version resource by one made from the texts, the icon group and its icons by those of the icon
// file; keeps the manifest and every other resource; lays the image out again and writes it into *out
// (checksum set). False with a one-line reason naming the file (or the option) in *error.
bool finishWindowsStub(const std::vector<unsigned char> &stub, const std::string &stubName,
                       const WindowsStubFinish &finish, std::vector<unsigned char> *out, std::string *error);

// True when bytes start like a PE image (MZ header pointing at "PE\0\0"); says nothing of soundness.
bool looksLikePeImage(const std::vector<unsigned char> &bytes);

// Copies the content of section .zqvpay of a PE image (a finished launcher) into *region; false with a reason.
bool readWindowsRegion(const std::vector<unsigned char> &image, const std::string &name,
                       std::vector<unsigned char> *region, std::string *error);

// True when version is four dot-separated decimal numbers 0..65535 without leading zeros.
bool isValidImageVersion(const std::string &version);

// ---- The model and its steps, for the finishing above and for tests.

struct PeSection {
  std::string name;  // up to 8 bytes
  uint32_t virtualSize = 0, virtualAddress = 0, rawSize = 0, rawOffset = 0, characteristics = 0;
  uint32_t relocationsPointer = 0, lineNumbersPointer = 0;  // COFF fields, zero in images; kept
  uint16_t relocationCount = 0, lineNumberCount = 0;
  Bytes data;                   // the raw data; layout pads it to rawSize
  uint32_t loadedAddress = 0;   // the address the stub had it at, for data directories into it
  bool resized = false;         // data is new content: virtualSize follows it, and the section may move
  uint64_t tailLength = 0;      // bytes after data that the writer copies from its tail file (the block)
};

struct PeDataDirectory {
  uint32_t rva = 0, size = 0;
};

struct PeImage {
  Bytes headers;  // the file's first SizeOfHeaders bytes; the writer sets the fields below in them
  uint32_t peOffset = 0, optionalHeaderOffset = 0, sectionTableOffset = 0;
  uint32_t fileAlignment = 0, sectionAlignment = 0, entryPoint = 0;
  uint32_t sizeOfImage = 0, sizeOfInitializedData = 0, checksum = 0;
  std::vector<PeDataDirectory> directories;
  std::vector<PeSection> sections;  // in address order
  int resourceSection = -1;         // the section whose start holds the resource tree, or -1
  ResourceTree resources;           // read from that section; layout writes it back when it is resized
};

constexpr int directoryResources = 2;
constexpr int directorySecurity = 4;
constexpr int directoryRelocations = 5;

// Reads image (named name in messages) into *model; false with a one-line reason in *error when
// it is not a 64-bit PE image this code can rewrite (truncated, signed, data after its sections,
// a damaged resource tree). With forRewriting false only the headers and sections are read, and a
// signature or data after the sections is allowed.
bool readPeImage(const Bytes &image, const std::string &name, PeImage *model, std::string *error, bool forRewriting = true);

// Assigns file offsets, addresses and sizes after sections were resized: the first resized
// section and everything after it move to the end, which only the resource, base-relocation and
// region sections may; sets SizeOfImage, SizeOfInitializedData and their data directories. False
// with a reason in *error when something that cannot move would have to.
bool layOutPeImage(PeImage *model, const std::string &name, std::string *error);

// Returns the file for a laid-out model, its checksum set.
Bytes writePeImage(const PeImage &model);

// Writes the file for a laid-out model to sink, its checksum set; a section's tail bytes come
// from tail, read from its start. False with the reason in sink.error.
bool writePeImageTo(const PeImage &model, FILE *tail, ImageSink &sink);

// finishWindowsStub written to sink, the section .zqvpay holding finish.region followed by the
// first tailLength bytes of tail; false with a one-line reason in *error.
bool finishWindowsStubTo(const std::vector<unsigned char> &stub, const std::string &stubName,
                         const WindowsStubFinish &finish, FILE *tail, uint64_t tailLength, ImageSink &sink,
                         std::string *error);

// Returns the PE checksum of image, whose checksum field lies at checksumOffset (taken as zero).
uint32_t computePeChecksum(const Bytes &image, size_t checksumOffset);
