// The program's exit handler: reports a fatal runtime error and closes all
// windows at every end.
#pragma once

namespace vardmol {

// Chained into the exit handlers by the main program.
void FatalExitHandler();

}  // namespace vardmol
