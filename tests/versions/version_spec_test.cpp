// Which target specs name a versions' home: only those whose last folder holds a version placeholder.
#include <gtest/gtest.h>

#include <string>

#include "pathspec/expand.h"
#include "platform/platform.h"

namespace {

TEST(VersionSpec, OnlyAVersionPlaceholderInTheLastFolderMakesItAVersionFolder) {
  struct Case {
    const char16_t *spec;
    bool endsWithVersion;
  };
  const Case cases[] = {
      {u"{CACHE_DIR}\\Me\\MyApp\\{VERSION}", true},
      {u"{CACHE_DIR}/Me/MyApp/{VERSION}", true},
      {u"{CACHE_DIR}\\Me\\MyApp\\v{FILE_VERSION}-x64", true},
      {u"{CACHE_DIR}\\Me\\MyApp\\{product_version}", true},      // names in any case
      {u"{CACHE_DIR}\\Me\\MyApp\\{VERSION}\\", true},            // a trailing separator
      {u"{CACHE_DIR}\\Me\\MyApp\\{VERSION}//", true},
      {u"{CACHE_DIR}\\Me\\MyApp\\{x{VERSION}", true},            // a second brace starts afresh
      {u"{VERSION}", true},
      {u"{CACHE_DIR}\\Me\\{VERSION}\\MyApp", false},             // the version is not the last folder
      {u"{CACHE_DIR}\\Marovine\\Runtime\\AppLauncher\\1.8.0", false},
      {u"{CACHE_DIR}\\Me\\MyApp\\{VERSIONS}", false},
      {u"{CACHE_DIR}\\Me\\MyApp\\{VERSION", false},               // never closed
      {u"{CACHE_DIR}\\Me\\MyApp\\VERSION}", false},
      {u"{CACHE_DIR}\\Me\\MyApp\\{PRODUCT}", false},
      {u"", false},
      {nullptr, false},
  };
  for (const Case &c : cases) {
    // Written with backslashes; each system reads its own separator.
    std::u16string spec = c.spec == nullptr ? u"" : c.spec;
    for (char16_t &unit : spec) unit = unit == u'\\' ? pathSeparator : unit;
    SCOPED_TRACE(std::string(spec.begin(), spec.end()));
    EXPECT_EQ(targetSpecEndsWithVersion(c.spec == nullptr ? nullptr : spec.c_str()), c.endsWithVersion);
  }
}

}  // namespace
