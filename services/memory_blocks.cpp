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
static_assert(kOutOfMemoryError == 550 + kOs2NotEnoughMemory);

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

// Memory that cannot be had (operator new, a std::bad_alloc that nobody
// catches, a block for MemAlloc) ends the program with runtime error 558.
// The reserve taken at start is given back first: the exit sequence hides
// back what a toss run showed and reports the error, and both need a little
// memory. Should they run out again, the sequence goes on from where it
// stands, and a third time ends at once.
//
// The reserve is taken in blocks below the size the C library maps on their
// own (128 KiB), and as the process's first ones: given back, they stay in
// the library's free lists among the blocks taken later, where the next
// small requests find them (a mapped block would go back to the system, and
// a heap that could not grow any more would not get it back). Two large
// blocks rather than many small ones: taking each touches a page of its
// own, a page fault at every start.
constexpr std::size_t kReserveBlocks = 2;
constexpr std::size_t kReserveBlockBytes = 127 * 1024;
void* Reserve[kReserveBlocks] = {};
int OutOfMemoryDepth = 0;

[[noreturn]] void MemoryGone(std::uintptr_t caller) {
  if (++OutOfMemoryDepth > 2) _exit(kOutOfMemoryError & 0xFF);
  for (void*& block : Reserve) std::free(std::exchange(block, nullptr));
  RuntimeErrorAt(kOutOfMemoryError, caller, 0);
}

__attribute__((noinline)) void NewHandler() {
  MemoryGone(reinterpret_cast<std::uintptr_t>(__builtin_return_address(0)));
}

// Any other exception that nobody catches ends through abort(), which is a
// fatal runtime error of its own (SIGABRT).
__attribute__((noinline)) void TerminateHandler() {
  if (std::exception_ptr pending = std::current_exception()) {
    try {
      std::rethrow_exception(pending);
    } catch (const std::bad_alloc&) {
      MemoryGone(reinterpret_cast<std::uintptr_t>(__builtin_return_address(0)));
    } catch (...) {
    }
  }
  std::abort();
}

// Installed when the program is loaded, before main: memory that runs out
// while the command line is read, or in a tool that starts no screen, ends
// as runtime error 558 too, never in a bare abort.
[[maybe_unused]] const bool kHandlersAtLoad = (runtime_internal::InstallMemoryHandlers(), true);

}  // namespace

void runtime_internal::InstallMemoryHandlers() {
  static bool reserved = false;
  if (!reserved) {
    reserved = true;
    for (void*& block : Reserve) block = std::malloc(kReserveBlockBytes);
  }
  std::set_new_handler(NewHandler);
  std::set_terminate(TerminateHandler);
}

__attribute__((noinline)) void MemAlloc(void*& block, std::uint32_t size) {
  auto caller = reinterpret_cast<std::uintptr_t>(__builtin_return_address(0));
  std::size_t total = static_cast<std::size_t>(size) + sizeof(BlockHeader);
  void* mapped = mmap(nullptr, total, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (mapped == MAP_FAILED) {
    if (errno == ENOMEM) MemoryGone(caller);
    RuntimeErrorAt(550 + Os2MemoryCode(errno), caller, 0);
  }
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
