// Windows: a command line that holds its program alone is told apart without shell32's split, and
// then gives exactly what CommandLineToArgvW gives; every other line is left to that call.
#include <gtest/gtest.h>

#include <windows.h>
#include <shellapi.h>

#include <string>

#include "platform/win32_arguments.h"

namespace {

struct AloneCase {
  const char *what;
  std::wstring line;
  bool taken;  // told apart without the split
};

TEST(Win32Arguments, ProgramAloneIsSplitAsTheShellSplitsIt) {
  const AloneCase cases[] = {
      {"a plain path", L"C:\\apps\\launcher.exe", true},
      {"a quoted path with a space", L"\"C:\\my apps\\launcher.exe\"", true},
      {"a quoted path, blanks after it", L"\"C:\\my apps\\launcher.exe\" \t  ", true},
      {"a backslash before the closing quote", L"\"C:\\apps\\\"", true},
      {"an empty quoted path", L"\"\"", true},
      {"an argument after a plain path", L"C:\\apps\\launcher.exe a", false},
      {"an argument after a quoted path", L"\"C:\\my apps\\launcher.exe\" a", false},
      {"text right after the closing quote", L"\"C:\\my apps\\launcher.exe\"a", false},
      {"an empty argument", L"\"C:\\launcher.exe\" \"\"", false},
      {"a plain path, a tab after it", L"C:\\launcher.exe\t", false},
      {"an argument after a tab", L"C:\\launcher.exe\ta", false},
      {"a quote inside a plain path", L"C:\\a\"b c\"", false},
      {"an unclosed quote", L"\"C:\\my apps\\launcher.exe", false},
      {"a leading blank", L" C:\\launcher.exe", false},
      {"a carriage return in a plain path", L"C:\\launcher.exe\rb", false},
      {"a carriage return after a quoted path", L"\"C:\\launcher.exe\"\r", false},
      {"an empty line", L"", false},
  };
  for (const AloneCase &c : cases) {
    SCOPED_TRACE(c.what);
    wchar_t **alone = splitProgramAlone(c.line.c_str());
    ASSERT_EQ(alone != nullptr, c.taken);
    if (alone == nullptr) continue;
    int count = 0;
    wchar_t **split = CommandLineToArgvW(c.line.c_str(), &count);
    ASSERT_NE(split, nullptr);
    EXPECT_EQ(count, 1);
    EXPECT_EQ(std::wstring(alone[0]), std::wstring(split[0]));
    EXPECT_EQ(alone[1], nullptr);
    LocalFree(split);
  }
}

}  // namespace
