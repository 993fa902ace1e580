/* The least a toss run has to do, as plain system calls: for each of the two
 * passes and each node, one existence test of the busy flag, one rename that
 * never replaces, and one log line appended (open, write, close).
 * With a third word "flag", the loop also does what the program does to stay
 * safe beside a mailer: an existence test of the source, the busy flag taken
 * with O_CREAT|O_EXCL around the rename and removed after it, and the two log
 * lines (address line and outcome) that the log format asks for.
 * Usage: syscall_loop DIR NODES [flag] */
#define _GNU_SOURCE
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

static void base(char* buf, size_t size, const char* dir, int node) {
  snprintf(buf, size, "%s/out/%08x", dir, (200u << 16) | (unsigned)node);
}

static void append_line(const char* log, const char* line, int len) {
  int fd = open(log, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
  if (fd >= 0) {
    if (write(fd, line, (size_t)len) < 0) { /* a lost log line is lost */
    }
    close(fd);
  }
}

int main(int argc, char** argv) {
  if (argc != 3 && argc != 4) return 2;
  const char* dir = argv[1];
  int nodes = atoi(argv[2]);
  int flag = argc == 4 && strcmp(argv[3], "flag") == 0;
  char log[4096], b[4096], from[4200], to[4200], busy[4200], line[4400];
  snprintf(log, sizeof log, "%s/loop.log", dir);
  for (int pass = 1; pass <= 2; ++pass) {
    for (int n = 1; n <= nodes; ++n) {
      struct stat st;
      base(b, sizeof b, dir, n);
      snprintf(busy, sizeof busy, "%s.bsy", b);
      snprintf(from, sizeof from, "%s.%s", b, pass == 1 ? "HID" : "HLO");
      snprintf(to, sizeof to, "%s.%s", b, pass == 1 ? "HLO" : "HID");
      if (flag) append_line(log, "% 20 Dec 12:00:00 VRDM Processing AKA 2:200/1\r\n", 46);
      if (stat(busy, &st) == 0) continue;
      int ok, fd = -1;
      if (flag) {
        if (stat(from, &st) != 0) continue;
        fd = open(busy, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd < 0) continue;
        if (write(fd, "1\n", 2) < 0) { /* the flag works empty too */
        }
        close(fd);
      }
      ok = renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0;
      if (flag) unlink(busy);
      int len = snprintf(line, sizeof line, "& 20 Dec 12:00:00 VRDM %s %s\r\n",
                         ok ? "Changed" : "Can't rename", from);
      append_line(log, line, len);
    }
  }
  return 0;
}
