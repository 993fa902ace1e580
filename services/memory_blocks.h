// Memory blocks, each mapped on its own; failure ends the program
// (550 + code, or -code on free).
#pragma once

#include <cstdint>

namespace vardmol {

void MemAlloc(void*& block, std::uint32_t size);
void MemFree(void*& block);
template <typename T>
void MemAlloc(T*& block, std::uint32_t size) {
  void* p = nullptr;
  MemAlloc(p, size);
  block = static_cast<T*>(p);
}
template <typename T>
void MemFree(T*& block) {
  void* p = block;
  MemFree(p);
}

}  // namespace vardmol
