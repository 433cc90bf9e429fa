#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <utility>

#include "common/environment.h"
#include "common/text.h"
#include "process_runner.h"
#include "test_files.h"

// Null stands for both cases, so a reader cannot tell an empty variable from a missing one.
// Clearing the second name first keeps an inherited value from deciding the result.
TEST(Environment, EmptyAndMissingVariablesReadAsNull) {
  setEnvValue("LAUNCHER_TEST_EMPTY", u"");
  EXPECT_EQ(getEnvValue("LAUNCHER_TEST_EMPTY"), nullptr);
  clearEnvValue("LAUNCHER_TEST_NEVER_SET");
  EXPECT_EQ(getEnvValue("LAUNCHER_TEST_NEVER_SET"), nullptr);
}

TEST(Environment, ReadsReturnSeparateCopiesOfTheValue) {
  setEnvValue("LAUNCHER_TEST_COPY", u"C:\\some value");
  char16_t *first = getEnvValue("LAUNCHER_TEST_COPY");
  char16_t *second = getEnvValue("LAUNCHER_TEST_COPY");
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  EXPECT_NE(first, second);
  EXPECT_TRUE(textsEqual(first, u"C:\\some value"));
  EXPECT_TRUE(textsEqual(second, u"C:\\some value"));
  // Writing through one result shows that the two reads share no storage.
  first[0] = u'X';
  EXPECT_TRUE(textsEqual(second, u"C:\\some value"));
  free(first);
  free(second);
}

TEST(Environment, ClearRemovesAndToleratesMissingVariables) {
  setEnvValue("LAUNCHER_TEST_CLEAR", u"x");
  clearEnvValue("LAUNCHER_TEST_CLEAR");
  EXPECT_EQ(getEnvValue("LAUNCHER_TEST_CLEAR"), nullptr);
  clearEnvValue("LAUNCHER_TEST_CLEAR");
  EXPECT_EQ(getEnvValue("LAUNCHER_TEST_CLEAR"), nullptr);
}

TEST(Environment, LongValuesAreReadWholeOrNotAtAll) {
  // The value buffer holds environmentValueCapacity - 1 units and its end; a longer value (which
  // only POSIX can hold) reads as no value rather than a cut one.
  struct Case {
    size_t length;
    bool readWhole;
  } cases[] = {{32766u, true}, {32767u, true}, {32768u, false}, {32769u, false}};
  static_assert(environmentValueCapacity == 32768, "the table's lengths stand around the capacity");
  for (const Case &c : cases) {
    const size_t length = c.length;
    SCOPED_TRACE(length);
    if (length == 32767 && runningUnderWine()) {
      // Wine keeps one unit fewer than Windows' 32767-unit limit; Windows itself reads it whole.
      continue;
    }
#ifdef _WIN32
    // The system itself holds no longer value (Wine cuts it when it is set).
    if (!c.readWhole) continue;
#endif
    std::u16string value(length, u'v');
    value[0] = u'A';
    value[length - 1] = u'Z';
    // Windows refuses the longest values: the earlier case's value must not be read instead.
    clearEnvValue("LAUNCHER_TEST_LONG");
    setEnvValue("LAUNCHER_TEST_LONG", value.c_str());
    char16_t *read = getEnvValue("LAUNCHER_TEST_LONG");
    if (!c.readWhole) {
      EXPECT_EQ(read, nullptr) << "a value longer than the buffer was read";
      free(read);
      continue;
    }
    ASSERT_NE(read, nullptr);
    const std::u16string got(read);
    EXPECT_EQ(got.size(), value.size());
    EXPECT_TRUE(got == value) << "first unit " << static_cast<int>(got[0]) << ", last unit "
                              << static_cast<int>(got.empty() ? 0 : got.back());
    free(read);
  }
}

TEST(Environment, ChangesLeaveVariablesWhoseNamesOnlyBeginWithTheNameAlone) {
  // Set before the shorter name, and after it: neither place in the list may be taken for its.
  setEnvValue("LAUNCHER_TEST_PREFIXED_EARLY", u"early");
  setEnvValue("LAUNCHER_TEST_PREFIX", u"first");
  setEnvValue("LAUNCHER_TEST_PREFIXED_LATE", u"late");
  struct Case {
    const char *what;
    const char16_t *value;  // null: cleared
  } cases[] = {{"set", u"second"}, {"cleared", nullptr}, {"set again", u"third"}, {"cleared again", nullptr}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    if (c.value != nullptr) {
      setEnvValue("LAUNCHER_TEST_PREFIX", c.value);
    } else {
      clearEnvValue("LAUNCHER_TEST_PREFIX");
    }
    char16_t *own = getEnvValue("LAUNCHER_TEST_PREFIX");
    EXPECT_TRUE(c.value == nullptr ? own == nullptr : own != nullptr && textsEqual(own, c.value));
    free(own);
    for (const auto &[name, kept] : {std::pair{"LAUNCHER_TEST_PREFIXED_EARLY", u"early"},
                                     std::pair{"LAUNCHER_TEST_PREFIXED_LATE", u"late"}}) {
      char16_t *read = getEnvValue(name);
      EXPECT_TRUE(read != nullptr && textsEqual(read, kept)) << name << " was changed";
      free(read);
    }
  }
  clearEnvValue("LAUNCHER_TEST_PREFIXED_EARLY");
  clearEnvValue("LAUNCHER_TEST_PREFIXED_LATE");
}

TEST(Environment, ClearedVariableIsAbsentInAChild) {
  setEnvValue("LAUNCHER_TEST_INHERIT", u"kept");
  setEnvValue("LAUNCHER_TEST_GONE", u"soon gone");
  clearEnvValue("LAUNCHER_TEST_GONE");
  RunOptions options;
  // The child reports the names listed here, as env.NAME when set and unset.NAME when absent.
  options.environment["TEST_CHILD_VARS"] = std::string("LAUNCHER_TEST_INHERIT,LAUNCHER_TEST_GONE");
  const RunResult result = runProgram(nativePath(TEST_CHILD_PATH), options);
  const auto report = parseChildReport(result.out);
  EXPECT_EQ(report.count("env.LAUNCHER_TEST_INHERIT") ? report.at("env.LAUNCHER_TEST_INHERIT") : "", "kept");
  EXPECT_EQ(report.count("unset.LAUNCHER_TEST_GONE"), 1u);
}

// 39 units and the terminator fill the 40-unit buffer; a 40-unit name ends the probe with status 3
// before it prints.
TEST(Environment, NamesUpToThirtyNineUnitsFitTheNameBuffer) {
  for (const char *length : {"24", "39"}) {
    SCOPED_TRACE(length);
    RunOptions options;
    options.arguments = {"envname", length};
    const RunResult result = runProgram(nativePath(FATAL_PROBE_PATH), options);
    EXPECT_EQ(result.status, 0u);
    EXPECT_EQ(result.out.substr(0, 10), "read=value");
  }
  RunOptions options;
  options.arguments = {"envname", "40"};
  const RunResult result = runProgram(nativePath(FATAL_PROBE_PATH), options);
  EXPECT_EQ(result.status, 3u);
  EXPECT_EQ(result.out + result.err, "");
}

TEST(WidenedText, AppendsBytesAsUnitsOfTheSameValue) {
  char16_t buffer[8] = u"ab";
  // 2 + 4 units, then one more, make 7 plus the terminator, so the next byte must end the process.
  appendWidenedText(buffer, 8, "1234");
  EXPECT_EQ(std::u16string(buffer), u"ab1234");
  appendWidenedText(buffer, 8, "5");
  EXPECT_EQ(std::u16string(buffer), u"ab12345");
  EXPECT_EXIT(appendWidenedText(buffer, 8, "6"), testing::ExitedWithCode(3), "");
}
