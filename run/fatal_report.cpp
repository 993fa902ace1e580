#include "run/fatal_report.h"

namespace vardmol {

// Placeholder until the fatal error report is built.
void FatalExitHandler() {}

}  // namespace vardmol
