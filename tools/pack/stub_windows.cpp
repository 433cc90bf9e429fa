// Windows stubs: the payload section, version texts and icon, written by the PE image writer.
#include "pe_image.h"
#include "pack.h"
#include "stub_image.h"

// Adapts the PE image writer to the calls the packer makes for Windows stubs. Recognising an
// image, reading its region and checking a version are passed straight on, with results and error
// texts returned unchanged. Finishing first gathers its separate arguments into one settings
// object.
bool isWindowsImage(const std::vector<unsigned char> &bytes) { return looksLikePeImage(bytes); }

bool readWindowsImageRegion(const std::vector<unsigned char> &image, const std::string &name,
                            std::vector<unsigned char> *region, std::string *error) {
  return readWindowsRegion(image, name, region, error);
}

bool finishWindowsImage(const std::vector<unsigned char> &stub, const std::string &stubName,
                        const std::vector<unsigned char> &regionHead, FILE *tail, uint64_t tailLength,
                        const std::string &company, const std::string &product, const std::string &version,
                        const std::vector<unsigned char> &iconFile, const std::string &iconName,
                        const std::string &executionLevel, const std::string &uiAccess, ImageSink &sink,
                        std::string *error) {
  WindowsStubFinish finish;
  finish.region = regionHead;
  finish.company = company;
  finish.product = product;
  finish.version = version;
  finish.executionLevel = executionLevel;
  finish.uiAccess = uiAccess;
  if (!iconFile.empty()) {
    finish.icon = &iconFile;
    finish.iconName = iconName;
  }
  return finishWindowsStubTo(stub, stubName, finish, tail, tailLength, sink, error);
}

bool isValidLauncherVersion(const std::string &version) { return isValidImageVersion(version); }
