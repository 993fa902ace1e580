#include "outbound/shown_list.h"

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

void ShownList::Reached(const Text& address, const Text& ext) {
  for (auto it = entries_.begin(); it != entries_.end(); ++it) {
    if (it->address == address && it->ext == ext) {
      entries_.erase(it);
      return;
    }
  }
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
