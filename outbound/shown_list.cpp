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

// An entry: the length of the address it shares with the entry before, the
// length and bytes of the rest of it, then 0 when its extension is that of
// the entry before, else the extension's length plus one and its bytes.
void ShownList::Add(const Text& address, const Text& ext) {
  const std::string_view was = newest_.address.view(), now = address.view();
  std::size_t shared = 0;
  while (shared < was.size() && shared < now.size() && was[shared] == now[shared]) ++shared;
  bytes_.push_back(static_cast<char>(shared));
  bytes_.push_back(static_cast<char>(now.size() - shared));
  bytes_.insert(bytes_.end(), now.begin() + static_cast<std::ptrdiff_t>(shared), now.end());
  if (ext.view() == newest_.ext.view()) {
    bytes_.push_back(0);
  } else {
    bytes_.push_back(static_cast<char>(ext.size() + 1));
    bytes_.insert(bytes_.end(), ext.view().begin(), ext.view().end());
  }
  newest_.address = address;
  newest_.ext = ext;
}

std::size_t ShownList::Decode(std::size_t at, Entry& entry) const {
  auto take = [&](std::size_t n) {
    std::string s(bytes_.begin() + static_cast<std::ptrdiff_t>(at),
                  bytes_.begin() + static_cast<std::ptrdiff_t>(at + n));
    at += n;
    return s;
  };
  auto byte = [&] { return static_cast<unsigned char>(bytes_[at++]); };
  const std::size_t shared = byte();
  const std::size_t rest = byte();
  entry.address = std::string(entry.address.view().substr(0, shared)) + take(rest);
  if (const std::size_t ext = byte(); ext != 0) entry.ext = take(ext - 1);
  return at;
}

void ShownList::Reached(const Text& address, const Text& ext) {
  if (empty()) return;
  Entry oldest = beforeOldest_;
  const std::size_t end = Decode(0, oldest);
  if (oldest.address.view() != address.view() || oldest.ext.view() != ext.view()) return;
  bytes_.erase(bytes_.begin(), bytes_.begin() + static_cast<std::ptrdiff_t>(end));
  beforeOldest_ = oldest;
}

void ArmHideBack(HideBackRun& run) {
  ChainExitHandler(HideBackAtExit, &run);
}

void DisarmHideBack() {
  ReleaseExitHandler(HideBackAtExit);
}

}  // namespace vardmol
