// Reading and setting requestedExecutionLevel in a manifest's XML text. Only that one element is
// looked at: its attributes are found by name within it, with either quote, outside comments.
#include "manifest_level.h"

#include <cstring>

namespace {

constexpr char elementName[] = "requestedExecutionLevel";

// Where the element's attributes start and its tag ends ('>'), or false when there is none.
bool findElement(const std::string &text, size_t *start, size_t *end) {
  for (size_t at = 0; at < text.size();) {
    const size_t open = text.find('<', at);
    if (open == std::string::npos) return false;
    if (text.compare(open, 4, "<!--") == 0) {
      const size_t close = text.find("-->", open + 4);
      if (close == std::string::npos) return false;
      at = close + 3;
      continue;
    }
    // A namespace prefix may stand before the name (<ms_asmv3:requestedExecutionLevel ...>).
    size_t name = open + 1;
    const size_t nameEnd = text.find_first_of(" \t\r\n/>", name);
    if (nameEnd == std::string::npos) return false;
    const size_t colon = text.find(':', name);
    if (colon != std::string::npos && colon < nameEnd) name = colon + 1;
    if (text.compare(name, nameEnd - name, elementName) == 0 && nameEnd - name == strlen(elementName)) {
      *start = nameEnd;
      *end = text.find('>', nameEnd);
      return *end != std::string::npos;
    }
    at = open + 1;
  }
  return false;
}

// Finds attribute within [start, end): where its value begins and its length; false when absent.
bool findAttribute(const std::string &text, size_t start, size_t end, const std::string &attribute, size_t *value,
                   size_t *length) {
  for (size_t at = start; at < end;) {
    const size_t found = text.find(attribute, at);
    if (found == std::string::npos || found >= end) return false;
    at = found + attribute.size();
    const bool wordStart = strchr(" \t\r\n", text[found - 1]) != nullptr;
    size_t next = at;
    while (next < end && strchr(" \t\r\n", text[next]) != nullptr) ++next;
    if (!wordStart || next >= end || text[next] != '=') continue;
    ++next;
    while (next < end && strchr(" \t\r\n", text[next]) != nullptr) ++next;
    if (next >= end || (text[next] != '"' && text[next] != '\'')) return false;
    const size_t close = text.find(text[next], next + 1);
    if (close == std::string::npos || close > end) return false;
    *value = next + 1;
    *length = close - next - 1;
    return true;
  }
  return false;
}

}  // namespace

bool isExecutionLevel(const std::string &level) {
  return level == "asInvoker" || level == "highestAvailable" || level == "requireAdministrator";
}

bool readExecutionLevel(const Bytes &manifest, std::string *level, std::string *uiAccess) {
  const std::string text(manifest.begin(), manifest.end());
  level->clear();
  uiAccess->clear();
  size_t start = 0, end = 0, value = 0, length = 0;
  if (!findElement(text, &start, &end)) return false;
  if (findAttribute(text, start, end, "level", &value, &length)) *level = text.substr(value, length);
  if (findAttribute(text, start, end, "uiAccess", &value, &length)) *uiAccess = text.substr(value, length);
  return true;
}

bool writeExecutionLevel(Bytes *manifest, const std::string &level, const std::string &uiAccess, std::string *reason) {
  std::string text(manifest->begin(), manifest->end());
  size_t start = 0, end = 0, value = 0, length = 0;
  if (!findElement(text, &start, &end)) {
    *reason = std::string("its manifest has no ") + elementName + " element to set";
    return false;
  }
  // The later attribute first, so the earlier one's place stays where it was found.
  size_t levelAt = 0, levelLength = 0;
  if (!findAttribute(text, start, end, "level", &levelAt, &levelLength)) {
    *reason = std::string("its manifest's ") + elementName + " has no level attribute";
    return false;
  }
  const bool haveUiAccess = !uiAccess.empty() && findAttribute(text, start, end, "uiAccess", &value, &length);
  if (haveUiAccess && value > levelAt) text.replace(value, length, uiAccess);
  text.replace(levelAt, levelLength, level);
  if (haveUiAccess && value < levelAt) text.replace(value, length, uiAccess);
  if (!uiAccess.empty() && !haveUiAccess) {
    const size_t close = text.find('>', levelAt);
    const size_t at = close > 0 && text[close - 1] == '/' ? close - 1 : close;
    text.insert(at, " uiAccess=\"" + uiAccess + "\"");
  }
  manifest->assign(text.begin(), text.end());
  return true;
}
