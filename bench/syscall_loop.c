/* The least a toss run has to do, as plain system calls: for each of the two
 * passes and each node, one existence test of the busy flag, one rename that
 * never replaces, and one log line appended (open, write, close).
 * Usage: syscall_loop DIR NODES */
#define _GNU_SOURCE
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

static void base(char *buf, size_t size, const char *dir, int node) {
  snprintf(buf, size, "%s/out/%08x", dir, (200u << 16) | (unsigned)node);
}

int main(int argc, char **argv) {
  if (argc != 3) return 2;
  const char *dir = argv[1];
  int nodes = atoi(argv[2]);
  char log[4096], b[4096], from[4200], to[4200], busy[4200], line[4400];
  snprintf(log, sizeof log, "%s/loop.log", dir);
  for (int pass = 1; pass <= 2; ++pass) {
    for (int n = 1; n <= nodes; ++n) {
      struct stat st;
      base(b, sizeof b, dir, n);
      snprintf(busy, sizeof busy, "%s.bsy", b);
      snprintf(from, sizeof from, "%s.%s", b, pass == 1 ? "HID" : "HLO");
      snprintf(to, sizeof to, "%s.%s", b, pass == 1 ? "HLO" : "HID");
      if (stat(busy, &st) == 0) continue;
      int ok = renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0;
      int len = snprintf(line, sizeof line, "& 20 Dec 12:00:00 VRDM %s %s\r\n",
                         ok ? "Changed" : "Can't rename", from);
      int fd = open(log, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
      if (fd >= 0) {
        if (write(fd, line, (size_t)len) < 0) { /* a lost log line is lost */ }
        close(fd);
      }
    }
  }
  return 0;
}
