// What a finished launcher takes from the program it starts when the packer is not told: its
// version texts and icon (from a Windows program's resources), else names made from its file name.
#pragma once

#include <string>
#include <vector>

#include "le_bytes.h"

struct ProgramDefaults {
  std::string company, product, version;  // UTF-8; version is four dot-separated numbers
  std::string textSource;                  // where the texts came from, for --help's promise and messages
  bool companyRead = false;                // company is the program's own CompanyName
  Bytes iconFile;                          // an .ico file made of the program's first icon group; empty: none
  std::string executionLevel, uiAccess;   // the manifest's requestedExecutionLevel; empty: none read
  std::string refusal;  // not empty: the program's resources passed the packer's budget, and nothing was taken
};

// Reads the version resource and first icon group of image (a 32- or 64-bit PE image) into
// *defaults; what it does not find there comes from fileName: the product is the name without
// its last extension, the company the product, the version 1.0.0.0. Resources that pass the
// reading budget (readingBudget of the image) give nothing but defaults->refusal.
void readProgramDefaults(const std::string &fileName, const Bytes &image, ProgramDefaults *defaults);
