/*
 * Checks the number conversions against tables of inputs and expected results, and the clock by
 * ranges alone, since its values differ from run to run. The table loops use non-fatal checks and
 * print the failing row's input, so one bad row does not hide the others.
 */
#include "services/text.h"

#include <gtest/gtest.h>

#include <climits>

namespace vardmol {
namespace {

TEST(NumberText, DecimalAndZeroPadded) {
  EXPECT_EQ(NumToText(0), "0");
  EXPECT_EQ(NumToText(-42), "-42");
  EXPECT_EQ(NumToText(INT32_MAX), "2147483647");
  // The magnitude of INT32_MIN does not fit a signed 32-bit integer, so this row guards the
  // unsigned negation.
  EXPECT_EQ(NumToText(INT32_MIN), "-2147483648");

  struct Case {
    std::int32_t value;
    std::uint16_t width;
    const char* text;
  };
  for (const Case& c : {Case{7, 2, "07"}, Case{123, 2, "123"}, Case{-5, 3, "0-5"}, Case{0, 0, "0"},
                        Case{17, 8, "00000017"}}) {
    EXPECT_EQ(ZeroPadNumber(c.value, c.width), c.text) << c.value << " width " << c.width;
  }
  // The width exceeds what a Text can hold; the length must stop at 255.
  EXPECT_EQ(ZeroPadNumber(1, 300).size(), 255u);
}

TEST(NumberText, HexDigits) {
  struct Case {
    std::uint32_t value;
    std::int32_t digits;
    const char* text;
  };
  // The last row asks for 10 digits: the value fills eight as "00c80011", and the two beyond its
  // 32 bits are zeros.
  for (const Case& c :
       {Case{200, 4, "00c8"}, Case{0xFFFFFFFFu, 8, "ffffffff"}, Case{0x12345, 4, "2345"},
        Case{0xABC, 3, "abc"}, Case{5, 0, ""}, Case{5, -3, ""}, Case{0xC80011, 10, "0000c80011"}}) {
    EXPECT_EQ(HexText(c.value, c.digits), c.text) << c.value << " digits " << c.digits;
  }
}

TEST(NumberText, ReadingNumbers) {
  struct Case {
    const char* text;
    std::int32_t expected;
  };
  // No row expects -777 as a number read, so getting it back means that the text was refused.
  const std::int32_t kDefault = -777;
  for (const Case& c : {
           Case{"2", 2},
           Case{"  2", 2},
           Case{"-$10", -16},
           Case{"$ff", 255},
           Case{"$FF", 255},
           Case{"+7", 7},
           Case{"$ffffffff", -1},
           Case{"$000000001", 1},  // leading zeros do not count as digits
           Case{"2147483647", INT32_MAX},
           Case{"-2147483647", -INT32_MAX},
           Case{"2 ", kDefault},
           Case{"0x10", kDefault},
           Case{"2147483648", kDefault},
           Case{"-2147483648", kDefault},
           Case{"99999999999", kDefault},
           Case{"$100000000", kDefault},
           Case{"+", kDefault},
           Case{"$", kDefault},
           Case{"-", kDefault},
           Case{"", kDefault},
           Case{"   ", kDefault},
           Case{"\t2", kDefault},
           Case{"$fg", kDefault},
       }) {
    EXPECT_EQ(TextToNumber(Text(c.text), kDefault), c.expected) << '"' << c.text << '"';
  }
}

TEST(NumberText, UpperCaseTouchesOnlyAsciiLetters) {
  EXPECT_EQ(UpperText(Text("c:\\fido\\vardmol.exe")), "C:\\FIDO\\VARDMOL.EXE");
  // The bytes 0x81 and 0xe4 lie outside ASCII, while '{', '`' and '@' sit right beside the letter
  // ranges, where a bound wrong by one would show.
  Text high("\x81\xe4z{`@");
  EXPECT_EQ(UpperText(high), "\x81\xe4Z{`@");
}

TEST(Clock, FieldsInRange) {
  DateParts date{};
  TimeParts time{};
  CurrentDateTime(date, time);
  EXPECT_GE(date.year, 2020);
  EXPECT_TRUE(date.month >= 1 && date.month <= 12);
  EXPECT_TRUE(date.day >= 1 && date.day <= 31);
  EXPECT_LE(date.weekday, 6);
  EXPECT_LE(time.hour, 23);
  EXPECT_LE(time.minute, 59);
  // Holds during a leap second too, because FillTime turns 60 into 59.
  EXPECT_LE(time.second, 59);
  EXPECT_LE(time.hundredths, 99);
  EXPECT_STREQ(MonthNames[0], "Jan");
  EXPECT_STREQ(MonthNames[11], "Dec");
}

}  // namespace
}  // namespace vardmol
