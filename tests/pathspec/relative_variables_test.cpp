// Folder variables with a relative value name a folder below whatever the current folder happens
// to be: each counts as unset, and the folder falls back as it does when the variable is missing.
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "platform/platform.h"

namespace {

// Sets (or removes, nullopt) the variables for one case and puts the old values back afterwards.
class Variables {
 public:
  Variables(std::optional<std::string> cache, std::optional<std::string> home, std::optional<std::string> temp) {
    set("XDG_CACHE_HOME", cache);
    set("HOME", home);
    set("TMPDIR", temp);
  }
  ~Variables() {
    for (auto &[name, value] : saved) value ? setenv(name.c_str(), value->c_str(), 1) : unsetenv(name.c_str());
  }

 private:
  void set(const char *name, const std::optional<std::string> &value) {
    const char *old = getenv(name);
    saved.emplace_back(name, old != nullptr ? std::optional<std::string>(old) : std::nullopt);
    value ? setenv(name, value->c_str(), 1) : unsetenv(name);
  }
  std::vector<std::pair<std::string, std::optional<std::string>>> saved;
};

std::optional<std::string> shellFolder(int id) {
  char16_t buffer[shellFolderCapacity];
  if (!shellFolderPath(id, buffer)) return std::nullopt;
  std::string text;
  for (const char16_t *unit = buffer; *unit != 0; ++unit) text += static_cast<char>(*unit);
  return text;
}

std::string tempFolder() {
  char16_t buffer[4096];
  const uint32_t length = tempFolderPath(buffer, 4096);
  return std::string(buffer, buffer + length);
}

TEST(RelativeVariables, CountAsUnsetAndFallBackAsWhenMissing) {
  struct Case {
    const char *what;
    std::optional<std::string> cache, home, temp;
    std::optional<std::string> cacheFolder, profileFolder;
    std::string tempFolder;
  };
  const Case cases[] = {
      {"all absolute", "/c", "/h", "/t", "/c", "/h", "/t/"},
      {"a relative cache folder falls back to the profile's", "cache", "/h", "/t", "/h/.cache", "/h", "/t/"},
      {"one that starts with a dot too", "./cache", "/h", "/t", "/h/.cache", "/h", "/t/"},
      {"a relative profile folder is none", std::nullopt, "home/me", "/t", std::nullopt, std::nullopt, "/t/"},
      {"a relative profile folder under an absolute cache folder", "/c", "home", "/t", "/c", std::nullopt, "/t/"},
      {"a relative temporary folder falls back to /tmp", "/c", "/h", "tmp", "/c", "/h", "/tmp/"},
      {"an empty one, as before", "/c", "/h", "", "/c", "/h", "/tmp/"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    const Variables variables(c.cache, c.home, c.temp);
    EXPECT_EQ(shellFolder(shellFolderLocalAppData), c.cacheFolder);
    EXPECT_EQ(shellFolder(shellFolderProfile), c.profileFolder);
    EXPECT_EQ(tempFolder(), c.tempFolder);
  }
}

}  // namespace
