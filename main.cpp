#include "run/main_program.h"
#include "run/usage.h"

int main(int argc, char** argv) {
  // -h, --help and --version are answered before anything starts: no screen,
  // no settings, no file touched.
  if (vardmol::InfoRequest request = vardmol::InfoRequestOf(argc, argv);
      request != vardmol::InfoRequest::kNone) {
    return vardmol::AnswerInfoRequest(request, argc > 0 ? argv[0] : nullptr);
  }
  vardmol::MainProgram(argc, argv);
}
