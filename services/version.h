// The program's version as it is shown in the banner, the log's begin line
// and the --version answer. The build sets it (CMakeLists.txt: the project
// version and its release letter).
#pragma once

#include <string_view>

namespace vardmol {

inline constexpr std::string_view kVersion = VARDMOL_VERSION;

}  // namespace vardmol
