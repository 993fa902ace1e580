#include "services/instance_trust.h"

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <memory>

#include "services/error_line.h"
#include "services/exit_sequence.h"
#include "services/files.h"

namespace vardmol {
namespace {

// The instance files besides the error file, whose name is the program's.
// The journal is a directory of notes, each checked too.
constexpr std::string_view kJournal = "VARDMOL.JNL";
constexpr std::string_view kInstanceFiles[] = {"VARDMOL.CFG",     "VARDMOL.INI", "VARDMOL.PND",
                                               "VARDMOL.PND.new", "VARDMOL.LCK", kJournal};

// The user this run became, and the directory it owns; empty names: none.
struct UserSwitch {
  std::string name;
  std::string dir;
};
UserSwitch SwitchedUser;

std::string ModeText(mode_t mode) {
  char text[16];
  std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
  return text;
}

std::string CannotCheck(const std::string& path, int error) {
  // Memory that runs out is memory gone (runtime error 558), not a reason
  // to distrust the directory.
  if (error == ENOMEM) RuntimeError(558);
  return "refused: cannot check " + path + " (" + SystemReason(error) + ")";
}

struct DirCloser {
  void operator()(DIR* d) const { closedir(d); }
};

// Every note in the journal directory at path, as TrustInstanceDir checks
// the files beside it.
std::string NotesRefusal(const std::string& path) {
  FileHandle fd(open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (fd.get() < 0) return CannotCheck(path, errno);
  std::unique_ptr<DIR, DirCloser> dir(fdopendir(fd.get()));
  if (!dir) return CannotCheck(path, errno);
  fd.release();  // the stream closes it now
  errno = 0;
  while (const dirent* entry = readdir(dir.get())) {
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    struct stat st {};
    const std::string note = path + "/" + entry->d_name;
    if (fstatat(dirfd(dir.get()), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno != ENOENT) return CannotCheck(note, errno);
      // Finished meanwhile. readdir leaves errno as it is at the end, so
      // this ENOENT must not stay to be taken for a read error.
      errno = 0;
      continue;
    }
    std::string refusal = EntryRefusal(note, st.st_mode, st.st_uid, geteuid());
    if (!refusal.empty()) return refusal;
    errno = 0;
  }
  return errno == 0 ? "" : CannotCheck(path, errno);
}

}  // namespace

std::string UserName(uid_t uid) {
  const passwd* pw = getpwuid(uid);
  return pw != nullptr ? std::string(pw->pw_name) : "uid " + std::to_string(uid);
}

std::string EntryRefusal(const std::string& path, mode_t mode, uid_t owner, uid_t runningAs) {
  std::string what;
  if (S_ISLNK(mode)) {
    what = "is a symbolic link";
  } else if (S_ISCHR(mode) || S_ISBLK(mode)) {
    what = "is a device";
  } else if (S_ISFIFO(mode)) {
    what = "is a FIFO";
  } else if (S_ISSOCK(mode)) {
    what = "is a socket";
  } else if ((mode & S_IWOTH) != 0) {
    what = "is writable by everyone";
  } else if (owner != 0 && owner != runningAs) {
    what = "is owned by neither root nor " + UserName(runningAs);
  } else {
    return "";
  }
  return "refused: " + path + " " + what + " (owner " + UserName(owner) + ", mode " +
         ModeText(mode) + ")";
}

std::string BecomeUser(uid_t uid, gid_t gid) {
  std::string name;
  if (const passwd* pw = getpwuid(uid)) {
    name = pw->pw_name;
    gid = pw->pw_gid;
  }
  // Root's own supplementary groups must not stay with the process.
  if ((name.empty() || initgroups(name.c_str(), gid) != 0) && setgroups(1, &gid) != 0)
    return "setgroups: " + SystemReason(errno);
  if (setgid(gid) != 0) return "setgid: " + SystemReason(errno);
  if (setuid(uid) != 0) return "setuid: " + SystemReason(errno);
  if (getuid() != uid || geteuid() != uid || getgid() != gid || getegid() != gid)
    return "the ids did not change";
  if (uid != 0 && (setuid(0) == 0 || seteuid(0) == 0)) return "root could be had back";
  return "";
}

std::string TrustInstanceDir(const std::string& dir, std::string_view errorFileName) {
  // Without its final '/': lstat then sees a link as the link.
  std::string shown = dir;
  while (shown.size() > 1 && shown.back() == '/') shown.pop_back();
  if (shown.empty()) shown = ".";
  const std::string base = dir.empty() || dir.back() == '/' ? dir : dir + "/";
  struct stat st {};
  if (lstat(shown.c_str(), &st) != 0) return CannotCheck(shown, errno);
  // Root on another user's directory: that user, once nothing else is wrong.
  if (geteuid() == 0 && st.st_uid != 0 &&
      EntryRefusal(shown, st.st_mode, st.st_uid, st.st_uid).empty()) {
    const std::string failed = BecomeUser(st.st_uid, st.st_gid);
    if (!failed.empty()) {
      return "refused: cannot run as " + UserName(st.st_uid) + ", the owner of " + shown + " (" +
             failed + ")";
    }
    SwitchedUser = {UserName(st.st_uid), shown};
  }
  std::string refusal = EntryRefusal(shown, st.st_mode, st.st_uid, geteuid());
  if (!refusal.empty()) return refusal;

  auto check = [&](std::string_view name) {
    const std::string path = base + std::string(name);
    if (lstat(path.c_str(), &st) != 0) return errno == ENOENT ? "" : CannotCheck(path, errno);
    std::string problem = EntryRefusal(path, st.st_mode, st.st_uid, geteuid());
    if (problem.empty() && name == kJournal && S_ISDIR(st.st_mode)) problem = NotesRefusal(path);
    return problem;
  };
  for (std::string_view name : kInstanceFiles) {
    refusal = check(name);
    if (!refusal.empty()) return refusal;
  }
  return check(errorFileName);
}

std::string RunningAsLine() {
  if (SwitchedUser.name.empty()) return "";
  return "running as " + SwitchedUser.name + " (the owner of " + SwitchedUser.dir + "), not root";
}

}  // namespace vardmol
