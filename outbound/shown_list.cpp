#include "outbound/shown_list.h"

#include <string>
#include <string_view>

#include "services/runtime.h"

namespace vardmol {
namespace {

void HideBackAtExit(void* run) {
  if (ExitCause != EndCause::kFatalError) static_cast<HideBackRun*>(run)->HideBack();
}

}  // namespace

// The longest entry: two length bytes, an address, the extension's length
// byte and an extension, each at most a Text's capacity.
constexpr std::size_t kLongestEntry = 3 + 2 * Text::kCapacity;

ShownList::ShownList() {
  MakeRoom();
}

ShownList ShownList::Take() {
  ShownList taken{NoRoom{}};
  std::swap(bytes_, taken.bytes_);
  std::swap(head_, taken.head_);
  std::swap(beforeOldest_, taken.beforeOldest_);
  std::swap(newest_, taken.newest_);
  return taken;
}

void ShownList::MakeRoom() {
  if (bytes_.capacity() - bytes_.size() >= kLongestEntry) return;
  // What the second pass dropped goes first, which needs no memory.
  if (head_ > 0) {
    bytes_.erase(bytes_.begin(), bytes_.begin() + static_cast<std::ptrdiff_t>(head_));
    head_ = 0;
    if (bytes_.capacity() - bytes_.size() >= kLongestEntry) return;
  }
  bytes_.reserve(2 * bytes_.capacity() + kLongestEntry);
}

// An entry: the length of the address it shares with the entry before, the
// length and bytes of the rest of it, then 0 when its extension is that of
// the entry before, else the extension's length plus one and its bytes.
void ShownList::Add(const Text& address, const Text& ext) {
  const std::string_view was = newest_.address.view(), now = address.view();
  std::size_t shared = 0;
  while (shared < was.size() && shared < now.size() && was[shared] == now[shared]) ++shared;
  char entry[kLongestEntry];
  std::size_t size = 0;
  entry[size++] = static_cast<char>(shared);
  entry[size++] = static_cast<char>(now.size() - shared);
  for (std::size_t i = shared; i < now.size(); ++i) entry[size++] = now[i];
  if (ext.view() == newest_.ext.view()) {
    entry[size++] = 0;
  } else {
    entry[size++] = static_cast<char>(ext.size() + 1);
    for (char c : ext.view()) entry[size++] = c;
  }
  // Within the room made before: no allocation here.
  bytes_.insert(bytes_.end(), entry, entry + size);
  newest_.address = address;
  newest_.ext = ext;
  MakeRoom();
}

std::size_t ShownList::Decode(std::size_t at, Entry& entry) const {
  auto take = [&](std::size_t n) {
    std::string_view s(bytes_.data() + at, n);
    at += n;
    return s;
  };
  auto byte = [&] { return static_cast<unsigned char>(bytes_[at++]); };
  const std::size_t shared = byte();
  const std::size_t rest = byte();
  Text address(entry.address.view().substr(0, shared));
  address += take(rest);
  entry.address = address;
  if (const std::size_t ext = byte(); ext != 0) entry.ext = Text(take(ext - 1));
  return at;
}

void ShownList::Reached(const Text& address, const Text& ext) {
  if (empty()) return;
  Entry oldest = beforeOldest_;
  const std::size_t end = Decode(head_, oldest);
  if (oldest.address.view() != address.view() || oldest.ext.view() != ext.view()) return;
  head_ = end;
  beforeOldest_ = oldest;
  if (empty()) {
    bytes_.clear();
    head_ = 0;
  }
}

void ArmHideBack(HideBackRun& run) {
  ChainExitHandler(HideBackAtExit, &run);
}

void DisarmHideBack() {
  ReleaseExitHandler(HideBackAtExit);
}

}  // namespace vardmol
