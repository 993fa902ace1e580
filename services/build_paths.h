// Paths a build may fix for a packaged program (CMake option
// VARDMOL_PACKAGE_PATHS). In a build from source they are empty: the instance
// directory is the program's own directory and the defaults sit beside it.
#pragma once

#include <string_view>

#ifndef VARDMOL_INSTANCE_DIR
#define VARDMOL_INSTANCE_DIR ""
#endif
#ifndef VARDMOL_DEFAULT_OUTBOUND
#define VARDMOL_DEFAULT_OUTBOUND ""
#endif
#ifndef VARDMOL_DEFAULT_LOGFILE
#define VARDMOL_DEFAULT_LOGFILE ""
#endif

namespace vardmol {

// The instance directory when neither --dir nor VARDMOL_DIR names one;
// empty: beside the program.
inline constexpr std::string_view kBuiltInstanceDir = VARDMOL_INSTANCE_DIR;
// The defaults a new settings record starts from; empty: beside the program.
inline constexpr std::string_view kBuiltOutbound = VARDMOL_DEFAULT_OUTBOUND;
inline constexpr std::string_view kBuiltLogfile = VARDMOL_DEFAULT_LOGFILE;

}  // namespace vardmol
