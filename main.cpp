#include "run/main_program.h"

int main(int argc, char** argv) { vardmol::MainProgram(argc, argv); }
