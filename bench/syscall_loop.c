/* The least a run has to do, as plain system calls, on the outbounds that
 * outbound_gen makes (node n is 2:NET/NODE with 50,000 nodes to a net from
 * net 200 on, groups of GROUPSIZE AKA lines).
 *
 *   syscall_loop DIR NODES
 *     per pass and node: the busy flag's existence test, a rename that never
 *     replaces, one log line (open, append, close).
 *   syscall_loop DIR NODES flag [GROUPSIZE]
 *     the safe toss run, per AKA line and pass: the "Processing AKA" log
 *     line, the busy test, the existence test of the source, the own busy
 *     flag taken with O_CREAT|O_EXCL around a RENAME_NOREPLACE rename and
 *     removed after it, the outcome log line; per group its GROUP and END
 *     log lines. Every log line is opened, appended and closed.
 *   syscall_loop DIR NODES release MATCH
 *     release mode over groups of one AKA line: per line its log line and
 *     the group's END line; for node MATCH the GROUP line, the existence
 *     test of the source, the rename and its outcome line. No busy test. */
#define _GNU_SOURCE
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

enum { kNodesPerNet = 50000 };

static void base(char* buf, size_t size, const char* dir, int node) {
  unsigned net = 200u + (unsigned)((node - 1) / kNodesPerNet);
  unsigned n = (unsigned)((node - 1) % kNodesPerNet + 1);
  snprintf(buf, size, "%s/out/%08x", dir, (net << 16) | n);
}

static void append_line(const char* log, const char* line, int len) {
  int fd = open(log, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
  if (fd >= 0) {
    if (write(fd, line, (size_t)len) < 0) { /* a lost log line is lost */
    }
    close(fd);
  }
}

static void log_text(const char* log, char level, const char* text, const char* more) {
  char line[4400];
  int len = snprintf(line, sizeof line, "%c 20 Dec 12:00:00 VRDM %s%s\r\n", level, text, more);
  append_line(log, line, len);
}

static int move(const char* from, const char* to) {
  return renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0;
}

int main(int argc, char** argv) {
  if (argc < 3 || argc > 5) return 2;
  const char* dir = argv[1];
  int nodes = atoi(argv[2]);
  const char* mode = argc >= 4 ? argv[3] : "";
  int flag = strcmp(mode, "flag") == 0;
  int release = strcmp(mode, "release") == 0;
  int groupSize = flag && argc == 5 ? atoi(argv[4]) : 100;
  int match = release && argc == 5 ? atoi(argv[4]) : 0;
  char log[4096], b[4096], from[4200], to[4200], busy[4200], line[4400];
  snprintf(log, sizeof log, "%s/loop.log", dir);
  if (groupSize < 1) groupSize = 1;
  if (release) {
    for (int n = 1; n <= nodes; ++n) {
      struct stat st;
      base(b, sizeof b, dir, n);
      if (n == match) log_text(log, '#', "Processing group for ", "2:200/1");
      log_text(log, '%', "Processing AKA ", "2:200/1");
      int ok = 0;
      if (n == match) {
        snprintf(from, sizeof from, "%s.HID", b);
        snprintf(to, sizeof to, "%s.HLO", b);
        if (stat(from, &st) == 0) ok = move(from, to);
        log_text(log, '&', ok ? "Changed: " : "Can't rename ", ok ? to : from);
      }
      log_text(log, '&', ok ? "1 File changed" : "0 Files changed", "");
    }
    return 0;
  }
  for (int pass = 1; pass <= 2; ++pass) {
    int changed = 0;
    for (int n = 1; n <= nodes; ++n) {
      struct stat st;
      base(b, sizeof b, dir, n);
      snprintf(busy, sizeof busy, "%s.bsy", b);
      snprintf(from, sizeof from, "%s.%s", b, pass == 1 ? "HID" : "HLO");
      snprintf(to, sizeof to, "%s.%s", b, pass == 1 ? "HLO" : "HID");
      if (flag && (n - 1) % groupSize == 0) {
        log_text(log, '#', "Processing group for ", "2:200/1");
        changed = 0;
      }
      if (flag) log_text(log, '%', "Processing AKA ", "2:200/1");
      int busyNow = stat(busy, &st) == 0;
      int ok, fd = -1;
      if (flag) {
        if (!busyNow && stat(from, &st) == 0) {
          fd = open(busy, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
          if (fd >= 0) {
            if (write(fd, "1\n", 2) < 0) { /* the flag works empty too */
            }
            close(fd);
            ok = move(from, to);
            unlink(busy);
            changed += ok;
            log_text(log, '&', ok ? "Changed: " : "Can't rename ", ok ? to : from);
          }
        }
        if (n % groupSize == 0 || n == nodes) {
          snprintf(line, sizeof line, "%d Files changed", changed);
          log_text(log, '&', line, "");
        }
        continue;
      }
      if (busyNow) continue;
      ok = move(from, to);
      int len = snprintf(line, sizeof line, "& 20 Dec 12:00:00 VRDM %s %s\r\n",
                         ok ? "Changed" : "Can't rename", from);
      append_line(log, line, len);
    }
  }
  return 0;
}
