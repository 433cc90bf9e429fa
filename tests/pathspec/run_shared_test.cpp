/*
 * Checks the values that one launcher run shares through environment variables: random name, start
 * time, microseconds and process id. Most cases expand a spec and then read the variable back,
 * since the first expansion stores what it computes and later ones must reuse it; the process id
 * is the exception and is never stored. The fixture's SetUp removes these variables first, so a
 * value is computed unless a test presets it. The seeded generator and the microsecond formatting
 * are also called directly, where exact results can be stated.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "common/environment.h"
#include "path_test_support.h"
#include "pathspec/run_shared.h"
#include "platform/platform.h"

namespace {

const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
// Eight bytes hold 64 bits, and eleven characters of six bits hold 66. The last character thus
// carries four data bits followed by two zero bits, so its alphabet index is a multiple of 4: A is
// 0, E is 4, and 8 is 60.
const std::string lastCharacters = "AEIMQUYcgkosw048";

std::string nameFromSeed(uint32_t seed) {
  char16_t name[randomNameLength + 1];
  makeRandomNameFromSeed(seed, name);
  return u8(name);
}

// Frees the copy that getEnvValue returns, and uses a marker for an unset variable so that it
// differs from an empty one.
std::string variable(const char *name) {
  char16_t *value = getEnvValue(name);
  const std::string text = value == nullptr ? "<unset>" : u8(value);
  free(value);
  return text;
}

bool allDecimalDigits(const std::string &text) {
  if (text.empty()) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

TEST(RandomName, KnownSeeds) {
  unsigned char bytes[randomNameByteCount];
  randomNameBytesFromSeed(1, bytes);
  const unsigned char expected[randomNameByteCount] = {0x21, 0x01, 0xC5, 0x4F, 0xD1, 0xD0, 0x1A, 0xB2};
  for (int i = 0; i < randomNameByteCount; ++i) EXPECT_EQ(bytes[i], expected[i]) << "byte " << i + 1;
  EXPECT_EQ(nameFromSeed(1), "IQHFT9HQGrI");
  EXPECT_EQ(nameFromSeed(7), "5wdDRf-Uulc");
}

TEST(RandomName, ZeroSeedBehavesAsOne) {
  unsigned char zero[randomNameByteCount];
  unsigned char one[randomNameByteCount];
  randomNameBytesFromSeed(0, zero);
  randomNameBytesFromSeed(1, one);
  // Building the strings from both ends of the arrays compares all the bytes, even if one of them
  // is zero.
  EXPECT_EQ(std::string(zero, zero + randomNameByteCount), std::string(one, one + randomNameByteCount));
  EXPECT_EQ(nameFromSeed(0), "IQHFT9HQGrI");
}

TEST(RandomName, CharactersComeFromTheAlphabetAndTheLastFromItsSixteen) {
  std::string lastSeen;
  // The counter is 64 bits wide because a 32-bit one would wrap around and never exceed the limit.
  // The step gives 258 seeds spread over the whole range.
  for (uint64_t seed = 0; seed <= 0xFFFFFFFFu; seed += 0x00FEDCBAu) {
    const std::string name = nameFromSeed(static_cast<uint32_t>(seed));
    ASSERT_EQ(name.size(), 11u);
    for (char c : name) ASSERT_NE(alphabet.find(c), std::string::npos) << name;
    ASSERT_NE(lastCharacters.find(name.back()), std::string::npos) << name;
    if (lastSeen.find(name.back()) == std::string::npos) lastSeen += name.back();
  }
  // Over a few hundred seeds every one of the sixteen endings turns up.
  EXPECT_EQ(lastSeen.size(), lastCharacters.size()) << lastSeen;

  char16_t name[randomNameLength + 1];
  // No seed is given here, so only the length and the characters can be checked, not the name
  // itself.
  makeRandomName(name);
  const std::string made = u8(name);
  ASSERT_EQ(made.size(), 11u);
  for (char c : made) EXPECT_NE(alphabet.find(c), std::string::npos) << made;
  EXPECT_NE(lastCharacters.find(made.back()), std::string::npos) << made;
}

class RunSharedValues : public PathSpecTest {};

TEST_F(RunSharedValues, RandomTwiceGivesOneNameAndStoresIt) {
  // The two spellings also show that the letter case of a placeholder does not matter. The 23
  // characters are two names of 11 and the dash, so the second name starts at index 12.
  const Expansion expansion = expand(u"{RANDOM}-{random}");
  ASSERT_TRUE(expansion.result);
  const std::string text = u8(expansion.text);
  ASSERT_EQ(text.size(), 23u);
  const std::string first = text.substr(0, 11);
  EXPECT_EQ(text.substr(12), first);
  for (char c : first) EXPECT_NE(alphabet.find(c), std::string::npos) << first;
  EXPECT_EQ(variable("ORVIKA_ONEFILE_RANDOM"), first);
  // A later expansion in the same process reads the stored name.
  EXPECT_EQ(u8(expand(u"{RANDOM}").text), first);
}

// A preset value is not held to the form of a computed one: a seven-digit microsecond text and a
// one-letter name both pass through. Only the process id has a rule, and the superscript digits
// satisfy it.
TEST_F(RunSharedValues, PresetVariablesAreTakenAsTheyAre) {
  struct PresetCase {
    const char *variable;
    std::u16string value;
    std::u16string spec;
  };
  const PresetCase cases[] = {
      {"ORVIKA_ONEFILE_RANDOM", u"not a name, and far too long for one", u"{RANDOM}"},
      {"ORVIKA_ONEFILE_RANDOM", u"x", u"{RANDOM}"},
      {"ORVIKA_ONEFILE_START", u"yesterday", u"{TIME}"},
      {"ORVIKA_ONEFILE_TIME_US", u"1234567", u"{TIME_US}"},
      {"ORVIKA_ONEFILE_TIME_US", u"\u00e9t\u00e9", u"{TIME_US}"},
      {"ORVIKA_ONEFILE_PARENT", u"0042", u"{PID}"},
      {"ORVIKA_ONEFILE_PARENT", u"\u00b9\u00b2\u00b3", u"{PID}"},
  };
  for (const PresetCase &c : cases) {
    SCOPED_TRACE(c.variable);
    setVariable(c.variable, c.value.c_str());
    const Expansion expansion = expand(u"<" + c.spec + u">");
    EXPECT_TRUE(expansion.result);
    EXPECT_EQ(u8(expansion.text), u8(u"<" + c.value + u">"));
    // The expansion must not write the variable back in another form, so "0042" keeps its zeros.
    EXPECT_EQ(variable(c.variable), u8(c.value));
  }
}

TEST_F(RunSharedValues, ProcessIdWhenUnsetOrEmptyAndNeverStored) {
  const std::string ownId = std::to_string(currentProcessId());
  for (const char16_t *preset : {static_cast<const char16_t *>(nullptr), u""}) {
    SCOPED_TRACE(preset == nullptr ? "unset" : "empty");
    setVariable("ORVIKA_ONEFILE_PARENT", preset);
    const Expansion expansion = expand(u"{PID}");
    EXPECT_TRUE(expansion.result);
    EXPECT_EQ(u8(expansion.text), ownId);
    // An empty preset counts as no value, and it too is gone after the expansion.
    EXPECT_EQ(variable("ORVIKA_ONEFILE_PARENT"), "<unset>");
  }
}

using RunSharedValuesDeathTest = RunSharedValues;

TEST_F(RunSharedValuesDeathTest, ParentThatIsNotAllDigitsEndsTheRun) {
  for (const char16_t *value : {u"12a", u"-12", u" 12", u"1 2", u"x"}) {
    SCOPED_TRACE(u8(value));
    setVariable("ORVIKA_ONEFILE_PARENT", value);
    // The expansion ends the process with code 3, so it runs in a child process of the test. The
    // pattern "^$" demands that nothing is written to standard error.
    EXPECT_EXIT(expand(u"{PID}"), ::testing::ExitedWithCode(3), "^$");
  }
}

TEST_F(RunSharedValues, TimeIsAFileTimeCountBetweenTwoReadings) {
  const int64_t before = systemTimeAsFileTime();
  const Expansion expansion = expand(u"{TIME}");
  const int64_t after = systemTimeAsFileTime();
  ASSERT_TRUE(expansion.result);
  const std::string text = u8(expansion.text);
  ASSERT_TRUE(allDecimalDigits(text)) << text;
  const int64_t value = std::stoll(text);
  // The two readings enclose the expansion, so the value has to lie between them, ends included.
  EXPECT_GE(value, before);
  EXPECT_LE(value, after);
  EXPECT_EQ(variable("ORVIKA_ONEFILE_START"), text);
  // Later than 2020-01-01 in 100 ns units since 1601: the epoch is the Windows one, not 1970.
  EXPECT_GT(value, 132223104000000000LL);
}

TEST_F(RunSharedValues, TimeMicrosecondsIsAlwaysSixDigitsOfTheCurrentSecond) {
  for (int round = 0; round < 50; ++round) {
    // Without this the second round would read back the value that the first one stored.
    setVariable("ORVIKA_ONEFILE_TIME_US", nullptr);
    // Dividing by 10 turns 100 ns units into microseconds, and the remainder drops the whole
    // seconds.
    const int64_t before = systemTimeAsFileTime() / 10 % 1000000;
    const Expansion expansion = expand(u"{TIME_US}");
    const int64_t after = systemTimeAsFileTime() / 10 % 1000000;
    ASSERT_TRUE(expansion.result);
    const std::string text = u8(expansion.text);
    ASSERT_EQ(text.size(), 6u) << text;
    ASSERT_TRUE(allDecimalDigits(text)) << text;
    const int64_t value = std::stoll(text);
    if (before <= after) {
      EXPECT_TRUE(value >= before && value <= after) << before << " " << value << " " << after;
    } else {  // the second turned over between the readings
      // If the readings are 999990 and 12, the value may be 999995 or 3, so meeting either bound
      // is enough.
      EXPECT_TRUE(value >= before || value <= after) << before << " " << value << " " << after;
    }
    EXPECT_EQ(variable("ORVIKA_ONEFILE_TIME_US"), text);
  }
}

// For 10000429, division by 10 gives 1000042, the remainder within the second is 42, and padding
// makes it "000042". Without the padding the width would vary with the moment of the run.
TEST(TimeMicrosecondsText, IsTheMicrosecondOfTheSecondInSixDigitsWithLeadingZeros) {
  // Readings in 100 ns units: the digits below a microsecond are dropped, whole seconds wrap.
  const struct {
    int64_t fileTime;
    const char *text;
  } cases[] = {
      {0, "000000"},
      {9, "000000"},
      {10, "000001"},
      {420, "000042"},
      {4200, "000420"},
      {999990, "099999"},
      {1000000, "100000"},
      {9999999, "999999"},
      {10000000, "000000"},
      {10000429, "000042"},
      // 2026-01-01 00:00:00 UTC and 7 us, and a moment one tick before the next second.
      {134116992000000070LL, "000007"},
      {134116992009999999LL, "999999"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.fileTime);
    char16_t *text = timeMicrosecondsText(c.fileTime);
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(u8(text), c.text);
    // The text is a heap copy that the caller has to free.
    free(text);
  }
}

TEST_F(RunSharedValues, ValuesAreSharedAcrossSpecsAndRunSharedResultsAreHeapCopies) {
  const Expansion first = expand(u"{TIME}.{TIME_US}.{RANDOM}");
  const Expansion second = expand(u"{TIME}.{TIME_US}.{RANDOM}");
  ASSERT_TRUE(first.result);
  // Time passes between the two expansions, so equal texts mean that the second one took the
  // stored values.
  EXPECT_EQ(u8(first.text), u8(second.text));
  char16_t *one = getRunSharedValue(RunSharedValue::random);
  char16_t *two = getRunSharedValue(RunSharedValue::random);
  // Each call must return a copy of its own, because each caller frees what it gets; a shared
  // pointer would be freed twice below.
  EXPECT_NE(one, two);
  EXPECT_EQ(u8(one), u8(two));
  free(one);
  free(two);
}

}  // namespace
