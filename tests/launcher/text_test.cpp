/*
 * Checks that the bounded UTF-16 helpers fill a buffer up to its terminator, end the process with
 * status 3 beyond that, and compare texts by case and full length.
 */
#include <gtest/gtest.h>

#include <string>

#include "common/text.h"

TEST(BoundedText, FillsTheBufferToCapacityMinusOne) {
  char16_t buffer[6] = {};
  copyText(buffer, 6, u"abc");
  appendText(buffer, 6, u"de");
  EXPECT_EQ(std::u16string(buffer), u"abcde");
  EXPECT_EQ(textLength(buffer), 5u);
  // Five units and the terminator already take all six places.
  EXPECT_EXIT(appendUnit(buffer, 6, u'f'), testing::ExitedWithCode(3), "");
  EXPECT_EXIT(copyText(buffer, 6, u"abcdef"), testing::ExitedWithCode(3), "");
}

TEST(BoundedText, ComparesWholeTextsExactly) {
  EXPECT_TRUE(textsEqual(u"C:\\Dir", u"C:\\Dir"));
  EXPECT_FALSE(textsEqual(u"C:\\Dir", u"C:\\dir"));
  EXPECT_FALSE(textsEqual(u"C:\\Dir", u"C:\\Dir2"));
  EXPECT_FALSE(textsEqual(u"C:\\Dir2", u"C:\\Dir"));
  EXPECT_TRUE(textsEqual(u"", u""));
}
