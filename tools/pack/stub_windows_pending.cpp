// TEMPORARY until the PE image writer lands: Windows stubs are refused.
#include <cstring>

#include "stub_image.h"

// Tells a Windows file by its first two bytes, so that reading or finishing one can fail with a
// message naming it. The version check needs no image and does its full work here.
bool isWindowsImage(const std::vector<unsigned char> &bytes) {
  return bytes.size() >= 2 && bytes[0] == 'M' && bytes[1] == 'Z';
}

bool readWindowsImageRegion(const std::vector<unsigned char> &, const std::string &name,
                            std::vector<unsigned char> *, std::string *error) {
  *error = "'" + name + "': Windows images are not supported yet";
  return false;
}

bool finishWindowsImage(const std::vector<unsigned char> &, const std::string &stubName,
                        const std::vector<unsigned char> &, const std::string &, const std::string &,
                        const std::string &, const std::string &, std::vector<unsigned char> *, std::string *error) {
  *error = "'" + stubName + "': Windows images are not supported yet";
  return false;
}

bool isValidLauncherVersion(const std::string &version) {
  unsigned parts = 0;
  size_t at = 0;
  // The <= lets an empty last part be seen: in "1.2.3." at reaches 6, the length, and the empty
  // part is refused, as is an empty version.
  while (at <= version.size()) {
    size_t end = version.find('.', at);
    if (end == std::string::npos) end = version.size();
    const std::string part = version.substr(at, end - at);
    if (part.empty() || part.size() > 5 || (part.size() > 1 && part[0] == '0')) return false;
    for (char c : part) {
      if (c < '0' || c > '9') return false;
    }
    // Cannot throw, since part is one to five digits by now, at most 99999.
    if (std::stoul(part) > 65535) return false;
    ++parts;
    at = end + 1;
  }
  return parts == 4;
}
