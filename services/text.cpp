/*
 * Reads the system clock into 16-bit date and time fields, and converts 32-bit integers to decimal
 * or hexadecimal Text and back. The clock functions go through ReadClock and then the Fill
 * helpers, which apply the offsets and limits in one place. The number functions keep no state and
 * return their result by value. ZeroPadNumber builds on NumToText, and TextToNumber answers
 * unreadable input with the caller's fallback.
 */
#include "services/text.h"

#include <algorithm>
#include <ctime>

#include "services/ascii.h"
namespace vardmol {

const char* const MonthNames[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                    "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

namespace {

constexpr char kHexDigits[] = "0123456789abcdef";

// One reading of the system clock, in local time.
void ReadClock(std::tm& parts, long& nanoseconds) {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  localtime_r(&now.tv_sec, &parts);
  nanoseconds = now.tv_nsec;
}

// std::tm counts years from 1900 and months from 0, so tm_year 124 with tm_mon 0 becomes year
// 2024, month 1. The weekday is kept as it is, 0 for Sunday.
void FillDate(const std::tm& parts, DateParts& date) {
  date.year = static_cast<std::uint16_t>(parts.tm_year + 1900);
  date.month = static_cast<std::uint16_t>(parts.tm_mon + 1);
  date.day = static_cast<std::uint16_t>(parts.tm_mday);
  date.weekday = static_cast<std::uint16_t>(parts.tm_wday);
}

void FillTime(const std::tm& parts, long nanoseconds, TimeParts& time) {
  time.hour = static_cast<std::uint16_t>(parts.tm_hour);
  time.minute = static_cast<std::uint16_t>(parts.tm_min);
  // A leap second (60) is shown as the last second of the minute.
  time.second = static_cast<std::uint16_t>(parts.tm_sec > 59 ? 59 : parts.tm_sec);
  // One hundredth is ten million nanoseconds; the division rounds down, so 999999999 gives 99 and
  // never 100.
  time.hundredths = static_cast<std::uint16_t>(nanoseconds / 10000000L);
}

int HexDigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

void CurrentDate(std::uint16_t& year, std::uint16_t& month, std::uint16_t& day,
                 std::uint16_t& weekday) {
  std::tm parts{};
  long ns = 0;
  ReadClock(parts, ns);
  DateParts date{};
  FillDate(parts, date);
  year = date.year;
  month = date.month;
  day = date.day;
  weekday = date.weekday;
}

void CurrentTime(std::uint16_t& hour, std::uint16_t& minute, std::uint16_t& second,
                 std::uint16_t& hundredths) {
  std::tm parts{};
  long ns = 0;
  ReadClock(parts, ns);
  TimeParts time{};
  FillTime(parts, ns, time);
  hour = time.hour;
  minute = time.minute;
  second = time.second;
  hundredths = time.hundredths;
}

// Calling CurrentDate and CurrentTime one after the other could straddle midnight and pair the old
// day with 00:00.
void CurrentDateTime(DateParts& date, TimeParts& time) {
  std::tm parts{};
  long ns = 0;
  ReadClock(parts, ns);
  FillDate(parts, date);
  FillTime(parts, ns, time);
}

Text NumToText(std::int32_t value) {
  // Work on the magnitude as unsigned so that INT32_MIN is written out.
  std::uint32_t magnitude =
      value < 0 ? 0u - static_cast<std::uint32_t>(value) : static_cast<std::uint32_t>(value);
  // Ten digits and a sign take 11 characters at most. The buffer is filled from its end because
  // the lowest digit is found first.
  char digits[12];
  int at = sizeof digits;
  // The test comes last so that 0 still yields one digit.
  do {
    digits[--at] = static_cast<char>('0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude != 0);
  if (value < 0) digits[--at] = '-';
  return Text(std::string_view(digits + at, sizeof digits - at));
}

// The sign counts towards the width and the zeros go in front of it: -5 at width 3 gives "0-5". A
// number already wide enough is returned uncut.
Text ZeroPadNumber(std::int32_t value, std::uint16_t width) {
  Text number = NumToText(value);
  if (number.size() >= width) return number;
  Text padded;
  for (std::size_t i = number.size(); i < width && padded.size() < Text::kCapacity; ++i) {
    padded += '0';
  }
  padded += number.view();
  return padded;
}

// Keeps just the lowest digits: 0x12345 with 4 digits gives "2345". A count of zero or less gives
// an empty text.
Text HexText(std::uint32_t value, std::int32_t digits) {
  Text text;
  if (digits <= 0) return text;
  std::size_t count = std::min<std::size_t>(static_cast<std::size_t>(digits), Text::kCapacity);
  text.len = static_cast<std::uint8_t>(count);
  // The last character is the lowest digit; digits beyond the 32 bits are 0.
  for (std::size_t i = 0; i < count; ++i) {
    // Shifting a 32-bit value by 32 or more is undefined, so positions from the ninth on skip the
    // shift.
    unsigned nibble = i < 8 ? (value >> (4 * i)) & 0xFu : 0u;
    text[count - 1 - i] = kHexDigits[nibble];
  }
  return text;
}

// Accepts leading spaces, one optional sign, then decimal digits or '$' and hex digits up to the
// very end; a trailing space already gives the fallback.
std::int32_t TextToNumber(const Text& text, std::int32_t fallback) {
  std::string_view s = text.view();
  std::size_t i = 0;
  while (i < s.size() && s[i] == ' ') ++i;
  bool negative = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
    negative = s[i] == '-';
    ++i;
  }
  std::uint32_t value = 0;
  if (i < s.size() && s[i] == '$') {
    ++i;
    std::size_t start = i;
    int significant = 0;
    for (; i < s.size(); ++i) {
      int d = HexDigitValue(s[i]);
      if (d < 0) return fallback;
      if (value == 0 && d == 0) continue;  // leading zeros do not count
      if (++significant > 8) return fallback;
      value = (value << 4) | static_cast<std::uint32_t>(d);
    }
    if (i == start) return fallback;
  } else {
    std::size_t start = i;
    std::uint64_t decimal = 0;
    for (; i < s.size(); ++i) {
      if (s[i] < '0' || s[i] > '9') return fallback;
      decimal = decimal * 10 + static_cast<std::uint64_t>(s[i] - '0');
      // Testing after each digit keeps the 64-bit sum from overflowing on long input. The limit
      // applies before the sign, so "-2147483648" gives the fallback.
      if (decimal > 2147483647u) return fallback;
    }
    value = static_cast<std::uint32_t>(decimal);
    if (i == start) return fallback;
  }
  // Unsigned negation wraps: "-$10" turns 16 into 0xFFFFFFF0, which the cast reads as -16. Without
  // a sign, "$ffffffff" becomes -1 in the same cast.
  if (negative) value = 0u - value;
  return static_cast<std::int32_t>(value);
}

Text UpperText(const Text& text) {
  Text upper = text;
  for (std::size_t i = 0; i < upper.size(); ++i) upper[i] = AsciiUpper(upper[i]);
  return upper;
}

}  // namespace vardmol
