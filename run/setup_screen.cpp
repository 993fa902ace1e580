#include "run/setup_screen.h"

namespace vardmol {

// Placeholder until the setup form is built.
void RunSetup() {}

}  // namespace vardmol
