/*
 * Converts test text between UTF-8 and UTF-16, runs a single path spec expansion in a buffer of
 * its own and isolates the environment of each test. SetUp removes the run-shared variables
 * through setVariable, which notes the earlier state before it writes, and TearDown plays those
 * notes back. A variable changed by any other route is not noted and so stays changed for the
 * tests that follow.
 */
#include "path_test_support.h"

#include <cstdlib>

#include "common/environment.h"
#include "pathspec/expand.h"
#include "platform/platform.h"

std::u16string u16(const std::string &text) {
  std::u16string out;
  for (size_t i = 0; i < text.size();) {
    const unsigned char lead = static_cast<unsigned char>(text[i]);
    uint32_t code = lead;
    // The lead byte tells how many continuation bytes follow, and the mask keeps its payload bits.
    // For C3 A9, extra is 1, the lead gives 3, and (3 << 6) | 0x29 is U+00E9.
    size_t extra = lead >= 0xF0 ? 3 : lead >= 0xE0 ? 2 : lead >= 0xC0 ? 1 : 0;
    if (extra > 0) code = lead & (0x3F >> extra);
    for (size_t k = 1; k <= extra && i + k < text.size(); ++k) {
      code = (code << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
    }
    i += extra + 1;
    if (code >= 0x10000) {
      // Code points above U+FFFF become a surrogate pair: U+1F600 leaves 0xF600, which splits into
      // D83D and DE00.
      code -= 0x10000;
      out += static_cast<char16_t>(0xD800 + (code >> 10));
      out += static_cast<char16_t>(0xDC00 + (code & 0x3FF));
    } else {
      out += static_cast<char16_t>(code);
    }
  }
  return out;
}

std::string u8(const std::u16string &text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    uint32_t code = text[i];
    if (code >= 0xD800 && code < 0xDC00 && i + 1 < text.size()) {
      // The increment consumes the low half here, so the loop does not encode it a second time.
      code = 0x10000 + ((code - 0xD800) << 10) + (text[++i] - 0xDC00);
    }
    if (code < 0x80) {
      out += static_cast<char>(code);
    } else if (code < 0x800) {
      out += static_cast<char>(0xC0 | (code >> 6));
      out += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
      out += static_cast<char>(0xE0 | (code >> 12));
      out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (code >> 18));
      out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (code & 0x3F));
    }
  }
  return out;
}

std::u16string rootDrive() { return pathSeparator == u'\\' ? u"C:" : u""; }

std::u16string rootedPath(const std::vector<std::u16string> &parts) {
  std::u16string path = rootDrive();
  for (const std::u16string &part : parts) path += pathSeparator + part;
  return path;
}

Expansion expand(const std::u16string &spec, uint64_t capacity) {
  // The '#' filling means that the terminator read below has to come from the expansion itself,
  // also when it fails.
  std::vector<char16_t> buffer(capacity + 1, u'#');
  Expansion expansion;
  expansion.result = expandPathSpec(buffer.data(), spec.c_str(), capacity);
  expansion.text = std::u16string(buffer.data());
  return expansion;
}

void PathSpecTest::SetUp() {
  setVariable("ORVIKA_ONEFILE_PARENT", nullptr);
  setVariable("ORVIKA_ONEFILE_START", nullptr);
  setVariable("ORVIKA_ONEFILE_TIME_US", nullptr);
  setVariable("ORVIKA_ONEFILE_RANDOM", nullptr);
  // Only tests that expand {TEMP} point it here: death tests need the real folder for their files.
  tempFolder = rootedPath({u"pathspec temp", u"sub"});
}

void PathSpecTest::setTempFolder(const std::u16string &path) {
  setVariable("TMP", path.c_str());
  setVariable("TEMP", path.c_str());
  setVariable("TMPDIR", path.c_str());
}

void PathSpecTest::setVariable(const char *name, const char16_t *value) {
  char16_t *old = getEnvValue(name);
  // An unset variable and an empty one both give an empty string here; wasSet keeps them apart for
  // TearDown.
  saved.push_back({name, old != nullptr, old != nullptr ? std::u16string(old) : std::u16string()});
  free(old);
  if (value == nullptr) {
    clearEnvValue(name);
  } else {
    setEnvValue(name, value);
  }
}

void PathSpecTest::TearDown() {
  // Newest first, so a variable changed twice ends with its value from before the test.
  for (auto entry = saved.rbegin(); entry != saved.rend(); ++entry) {
    if (entry->wasSet) {
      setEnvValue(entry->name.c_str(), entry->value.c_str());
    } else {
      clearEnvValue(entry->name.c_str());
    }
  }
  saved.clear();
}
