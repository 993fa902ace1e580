#include "outbound/shown_list.h"

#include <string_view>

#include "services/runtime.h"

namespace vardmol {
namespace {

HideBackProc Armed = nullptr;
ExitProc KeptExitHandler = nullptr;
bool Chained = false;

void HideBackAtExit() {
  ExitHandler = KeptExitHandler;
  HideBackProc hideBack = std::exchange(Armed, nullptr);
  if (hideBack != nullptr && !ErrorAddressSet) hideBack();
}

}  // namespace

void ShownList::Add(const Text& address, const Text& ext) {
  starts_.push_back(static_cast<std::uint32_t>(texts_.size()));
  for (const Text* t : {&address, &ext}) {
    texts_ += static_cast<char>(t->size());
    texts_.append(t->view());
  }
}

ShownList::Entry ShownList::At(std::size_t i) const {
  std::size_t at = starts_[i];
  Entry entry;
  for (Text* t : {&entry.address, &entry.ext}) {
    const std::size_t size = static_cast<unsigned char>(texts_[at]);
    *t = std::string_view(texts_).substr(at + 1, size);
    at += 1 + size;
  }
  return entry;
}

void ShownList::Reached(const Text& address, const Text& ext) {
  if (empty()) return;
  const Entry oldest = At(next_);
  if (oldest.address == address && oldest.ext == ext) ++next_;
}

void ArmHideBack(HideBackProc hideBack) {
  if (!Chained) {
    Chained = true;
    KeptExitHandler = ExitHandler;
    ExitHandler = HideBackAtExit;
  }
  Armed = hideBack;
}

void DisarmHideBack() {
  Armed = nullptr;
}

}  // namespace vardmol
