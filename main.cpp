/*
 * Passes the arguments to MainProgram, whose result becomes the exit status.
 */
#include "run/main_program.h"

int main(int argc, char** argv) {
  return vardmol::MainProgram(argc, argv);
}
