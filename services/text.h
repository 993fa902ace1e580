// Date, time and number text.
#pragma once

#include <cstdint>

#include "services/counted_string.h"

namespace vardmol {

// As filled from the clock, month runs from 1 to 12 and weekday from 0 (Sunday) to 6.
struct DateParts {
  std::uint16_t year, month, day, weekday;
};
struct TimeParts {
  std::uint16_t hour, minute, second, hundredths;
};

void CurrentDate(std::uint16_t& year, std::uint16_t& month, std::uint16_t& day,
                 std::uint16_t& weekday);
void CurrentTime(std::uint16_t& hour, std::uint16_t& minute, std::uint16_t& second,
                 std::uint16_t& hundredths);
// Date and time from one reading of the clock.
void CurrentDateTime(DateParts& date, TimeParts& time);

// Indexed from 0, so a DateParts month needs 1 subtracted first.
extern const char* const MonthNames[12];

Text NumToText(std::int32_t value);
Text ZeroPadNumber(std::int32_t value, std::uint16_t width);
Text HexText(std::uint32_t value, std::int32_t digits);
// A text that really holds the fallback's value cannot be told from a refused one.
std::int32_t TextToNumber(const Text& text, std::int32_t fallback);
Text UpperText(const Text& text);

}  // namespace vardmol
