// CountedString: the program's text type. A value of capacity N (1 to 255)
// stored as one length byte followed by N character bytes, so that records
// made of such fields have a fixed byte layout on disk.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "services/cp437.h"

namespace vardmol {

template <std::size_t N>
struct CountedString {
  static_assert(N >= 1 && N <= 255, "capacity must be 1 to 255");
  static constexpr std::size_t kCapacity = N;

  std::uint8_t len = 0;
  char chars[N] = {};

  constexpr CountedString() = default;
  // Assignment from any text cuts silently at the capacity.
  CountedString(std::string_view s) { Assign(s); }  // NOLINT: implicit on purpose
  CountedString(const char* s) { Assign(std::string_view(s)); }
  template <std::size_t M>
  CountedString(const CountedString<M>& other) {  // NOLINT
    Assign(other.view());
  }
  template <std::size_t M>
  CountedString& operator=(const CountedString<M>& other) {
    Assign(other.view());
    return *this;
  }
  CountedString& operator=(std::string_view s) {
    Assign(s);
    return *this;
  }
  CountedString& operator=(const char* s) {
    Assign(std::string_view(s));
    return *this;
  }

  // A length byte above the capacity (a damaged record) reads as the capacity.
  std::size_t size() const { return std::min<std::size_t>(len, N); }
  bool empty() const { return size() == 0; }
  std::string_view view() const { return std::string_view(chars, size()); }
  operator std::string_view() const { return view(); }  // NOLINT
  std::string str() const { return std::string(view()); }
  // Zero-terminated copy of a CP437 text for a system call, in the
  // system's UTF-8 (services/cp437.h). A text that came from the system
  // goes back with str(), unchanged.
  std::string CStr() const { return SystemCopy(view()); }

  char operator[](std::size_t i) const { return chars[i]; }
  char& operator[](std::size_t i) { return chars[i]; }
  std::uint8_t Byte(std::size_t i) const { return static_cast<std::uint8_t>(chars[i]); }

  void Assign(std::string_view s) {
    std::size_t n = std::min(s.size(), N);
    if (n) std::memmove(chars, s.data(), n);
    len = static_cast<std::uint8_t>(n);
  }
  void Clear() { len = 0; }
  // Shorten to n characters (no effect when already shorter).
  void Truncate(std::size_t n) {
    if (n < size()) len = static_cast<std::uint8_t>(n);
  }
  // Appending cuts at the capacity.
  CountedString& Append(std::string_view s) {
    std::size_t have = size();
    std::size_t n = std::min(s.size(), N - have);
    if (n) std::memmove(chars + have, s.data(), n);
    len = static_cast<std::uint8_t>(have + n);
    return *this;
  }
  CountedString& Append(char c) { return Append(std::string_view(&c, 1)); }
  CountedString& operator+=(std::string_view s) { return Append(s); }
  CountedString& operator+=(char c) { return Append(c); }
  // Remove count characters starting at index pos (0-based).
  void Erase(std::size_t pos, std::size_t count) {
    std::size_t n = size();
    if (pos >= n) return;
    count = std::min(count, n - pos);
    std::memmove(chars + pos, chars + pos + count, n - pos - count);
    len = static_cast<std::uint8_t>(n - count);
  }
  // Insert one character at index pos; false when full.
  bool Insert(std::size_t pos, char c) {
    std::size_t n = size();
    if (n >= N || pos > n) return false;
    std::memmove(chars + pos + 1, chars + pos, n - pos);
    chars[pos] = c;
    len = static_cast<std::uint8_t>(n + 1);
    return true;
  }
};

using Text = CountedString<255>;

// Equality: same length and same bytes.
template <std::size_t N, std::size_t M>
bool operator==(const CountedString<N>& a, const CountedString<M>& b) {
  return a.view() == b.view();
}
template <std::size_t N>
bool operator==(const CountedString<N>& a, std::string_view b) {
  return a.view() == b;
}
template <std::size_t N>
bool operator==(const CountedString<N>& a, const char* b) {
  return a.view() == std::string_view(b);
}

// Concatenation gives a Text, cut at 255 characters.
template <std::size_t N>
Text operator+(const CountedString<N>& a, std::string_view b) {
  Text t(a.view());
  t.Append(b);
  return t;
}
template <std::size_t N>
Text operator+(const CountedString<N>& a, const char* b) {
  return a + std::string_view(b);
}
template <std::size_t N>
Text operator+(const CountedString<N>& a, char b) {
  Text t(a.view());
  t.Append(b);
  return t;
}
template <std::size_t N, std::size_t M>
Text operator+(const CountedString<N>& a, const CountedString<M>& b) {
  return a + b.view();
}
template <std::size_t N>
Text operator+(std::string_view a, const CountedString<N>& b) {
  Text t(a);
  t.Append(b.view());
  return t;
}
template <std::size_t N>
Text operator+(const char* a, const CountedString<N>& b) {
  return std::string_view(a) + b;
}

}  // namespace vardmol
