// Icon files (.ico): a directory of images, each a PNG or a device-independent bitmap.
#pragma once

#include <cstdint>
#include <string>

#include "le_bytes.h"

struct IconImage {
  uint8_t width, height, colorCount, reserved;  // as the directory entry gives them (0 means 256)
  uint16_t planes, bitCount;
  Bytes data;  // the image as stored: a PNG stream or a BITMAPINFOHEADER and its bits
};

// Reads every image of the icon file bytes into *images; false with a one-line reason naming
// name in *error when the bytes are not an icon file this reader understands, or its images
// together are more than readingBudget(bytes.size()) bytes.
bool readIconFile(const Bytes &bytes, const std::string &name, std::vector<IconImage> *images, std::string *error);
