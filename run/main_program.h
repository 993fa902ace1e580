// Program entry: start-up order and the choice of run.
#pragma once

namespace vardmol {

// Runs the program; never returns (every end goes through the exit sequence).
[[noreturn]] void MainProgram(int argc, char** argv);

}  // namespace vardmol
