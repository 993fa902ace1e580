#include "services/memory_blocks.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <new>
#include <utility>

#include "services/exit_sequence.h"
#include "services/runtime_internal.h"

// Under AddressSanitizer the rest of a block's last page is marked off
// limits, so that a write past the end of a block is caught although the
// page itself is mapped.
#if defined(__SANITIZE_ADDRESS__)
#define VARDMOL_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VARDMOL_ASAN 1
#endif
#endif
#ifdef VARDMOL_ASAN
#include <sanitizer/asan_interface.h>
#endif

namespace vardmol {

namespace {

// OS/2 return codes that stand for the usual memory failures.
constexpr int kOs2NotEnoughMemory = 8;
constexpr int kOs2InvalidParameter = 87;
constexpr int kOs2InvalidAddress = 487;

// Memory blocks carry their size in front, for munmap.
struct BlockHeader {
  std::uint64_t size;
  std::uint64_t magic;
};
constexpr std::uint64_t kBlockMagic = 0x564152444d4f4c31ull;  // "VARDMOL1"
static_assert(sizeof(BlockHeader) == 16);

int Os2MemoryCode(int error) {
  switch (error) {
    case ENOMEM:
      return kOs2NotEnoughMemory;
    case EINVAL:
      return kOs2InvalidParameter;
    default:
      return error;
  }
}

[[maybe_unused]] std::size_t PageRounded(std::size_t bytes) {
  auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  return (bytes + page - 1) / page * page;
}

void MarkBlockTail([[maybe_unused]] void* mapped, [[maybe_unused]] std::size_t total) {
#ifdef VARDMOL_ASAN
  ASAN_POISON_MEMORY_REGION(static_cast<char*>(mapped) + total, PageRounded(total) - total);
#endif
}

void UnmarkBlock([[maybe_unused]] void* mapped, [[maybe_unused]] std::size_t total) {
#ifdef VARDMOL_ASAN
  ASAN_UNPOISON_MEMORY_REGION(mapped, PageRounded(total));
#endif
}

// Memory that the standard library cannot have (operator new, and a
// std::bad_alloc that nobody catches) ends the program as MemAlloc's
// failure does. A reserve is given back first, so that the fatal report
// still finds the little memory it needs; should the report itself run out
// again, it goes on from where the exit sequence stands, and a third time
// ends at once.
constexpr std::size_t kReserveBytes = 256 * 1024;
void* Reserve = nullptr;
int OutOfMemoryDepth = 0;

[[noreturn]] void LibraryMemoryGone(std::uintptr_t caller) {
  if (++OutOfMemoryDepth > 2) _exit((550 + kOs2NotEnoughMemory) & 0xFF);
  std::free(std::exchange(Reserve, nullptr));
  RuntimeErrorAt(550 + kOs2NotEnoughMemory, caller, 0);
}

__attribute__((noinline)) void NewHandler() {
  LibraryMemoryGone(reinterpret_cast<std::uintptr_t>(__builtin_return_address(0)));
}

// Any other exception that nobody catches ends through abort(), which is a
// fatal runtime error of its own (SIGABRT).
__attribute__((noinline)) void TerminateHandler() {
  if (std::exception_ptr pending = std::current_exception()) {
    try {
      std::rethrow_exception(pending);
    } catch (const std::bad_alloc&) {
      LibraryMemoryGone(reinterpret_cast<std::uintptr_t>(__builtin_return_address(0)));
    } catch (...) {
    }
  }
  std::abort();
}

}  // namespace

void runtime_internal::InstallMemoryHandlers() {
  if (Reserve == nullptr) Reserve = std::malloc(kReserveBytes);
  std::set_new_handler(NewHandler);
  std::set_terminate(TerminateHandler);
}

__attribute__((noinline)) void MemAlloc(void*& block, std::uint32_t size) {
  auto caller = reinterpret_cast<std::uintptr_t>(__builtin_return_address(0));
  std::size_t total = static_cast<std::size_t>(size) + sizeof(BlockHeader);
  void* mapped = mmap(nullptr, total, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (mapped == MAP_FAILED) RuntimeErrorAt(550 + Os2MemoryCode(errno), caller, 0);
  auto* header = static_cast<BlockHeader*>(mapped);
  header->size = total;
  header->magic = kBlockMagic;
  MarkBlockTail(mapped, total);
  block = header + 1;
}

__attribute__((noinline)) void MemFree(void*& block) {
  auto caller = reinterpret_cast<std::uintptr_t>(__builtin_return_address(0));
  auto address = reinterpret_cast<std::uintptr_t>(block);
  auto page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
  // Only an address that MemAlloc gave out is looked at.
  if (address < sizeof(BlockHeader) || (address - sizeof(BlockHeader)) % page != 0) {
    RuntimeErrorAt(-kOs2InvalidAddress, caller, 0);
  }
  auto* header = static_cast<BlockHeader*>(block) - 1;
  if (header->magic != kBlockMagic) RuntimeErrorAt(-kOs2InvalidAddress, caller, 0);
  std::size_t total = header->size;
  header->magic = 0;
  UnmarkBlock(header, total);
  if (munmap(header, total) != 0) RuntimeErrorAt(-Os2MemoryCode(errno), caller, 0);
}

}  // namespace vardmol
