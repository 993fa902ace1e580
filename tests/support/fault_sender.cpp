// fault_sender SIGNAL PID: delivers a fault signal to PID with tgkill, as
// the kernel delivers one of the program's own faults to its thread. The
// program takes a fault signal that another process sent with kill or
// sigqueue as an end like SIGTERM's; tests that need a fault of the program
// itself use this instead.
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  struct Name {
    const char* name;
    int sig;
  };
  const Name names[] = {
      {"SEGV", SIGSEGV}, {"BUS", SIGBUS}, {"FPE", SIGFPE}, {"ILL", SIGILL}, {"ABRT", SIGABRT}};
  int sig = 0;
  for (const Name& n : names) {
    if (std::strcmp(argv[1], n.name) == 0) sig = n.sig;
  }
  const long pid = std::strtol(argv[2], nullptr, 10);
  if (sig == 0 || pid <= 0) return 2;
  // The main thread's id is the process id.
  return syscall(SYS_tgkill, pid, pid, sig) == 0 ? 0 : 1;
}
