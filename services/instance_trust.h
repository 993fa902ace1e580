// Whether the instance directory and its files may be trusted: a run works
// only in a directory that no other user can change under it, and a run as
// root works there as the directory's owner, so that every file it makes is
// the mailer user's and no link it opens can lead root elsewhere.
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>

namespace vardmol {

// What is wrong with one entry, from its lstat's st_mode and st_uid, for a
// run as runningAs: a symbolic link, a device, FIFO or socket, writable by
// everyone (sticky or not; writable by the group is fine), or owned by
// neither root nor runningAs. The line names the path, the owner and the
// mode: "refused: PATH is writable by everyone (owner ftn, mode 0777)".
// Empty when the entry may be used.
std::string EntryRefusal(const std::string& path, mode_t mode, uid_t owner, uid_t runningAs);

// The user's name, else "uid N".
std::string UserName(uid_t uid);

// Makes the process uid for good: the groups of uid's passwd entry (only
// its gid when they cannot be set), else only gid; then the gid, then the
// uid; and checks that root cannot be had back. Empty, or what failed.
std::string BecomeUser(uid_t uid, gid_t gid);

// Checks dir (the instance directory, with its final '/') and each of its
// instance files that exists (VARDMOL.CFG, VARDMOL.INI, the error file
// errorFileName, VARDMOL.PND and its temporary, VARDMOL.LCK, VARDMOL.JNL and
// every note in it). Run as root on a directory another user owns, it first
// becomes that user (BecomeUser with the user's gid, or the directory's gid
// when the uid has no passwd entry) and checks the files as that user.
// Nothing is opened but the journal directory, to list its notes. Empty
// when the run may go on; else the line that says why not.
std::string TrustInstanceDir(const std::string& dir, std::string_view errorFileName);

// "running as ftn (the owner of DIR), not root" after TrustInstanceDir
// switched users; empty when it did not.
std::string RunningAsLine();

}  // namespace vardmol
