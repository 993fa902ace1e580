#!/usr/bin/perl
# hook-timing.pl: what the binkd hook adds to the time of a release run,
# measured outside binkd.
#
#   perl contrib/binkd/hook-timing.pl HOOK COUNT PROGRAM [DIR]
#
# PROGRAM is vardmol or a stand-in, DIR its instance directory (default: the
# current one); the release run is for 2:200/17 with /dev/null as log and
# release file. Runs it COUNT times directly (fork, exec, blocking wait) and
# COUNT times through the hook's vardmol_release, alternately, and prints the
# median and the largest time of each and the difference of the medians.

use strict;
use warnings;
use POSIX ();
use Time::HiRes ();

my ($hook, $count, $program, $dir) = @ARGV;
die "usage: $0 HOOK COUNT PROGRAM [DIR]\n" unless defined $program && $count;
$dir = POSIX::getcwd() unless defined $dir;

our %config = (
  'vardmol-bin' => $program,
  'vardmol-dir' => $dir,
  'vardmol-log' => '/dev/null',
  'vardmol-flag' => '/dev/null',
);
# binkd's Log, to standard error.
sub Log { my ($level, $text) = @_; print STDERR "$level $text\n" if $level < 2; }
do $hook or die "cannot load $hook: " . ($@ || $!) . "\n";

my @words = ('--dir', $dir, '/dev/null', '2:200/17', '2', '/dev/null');
my (@direct, @hooked);
for (1 .. $count) {
  my $start = Time::HiRes::time();
  my $pid = fork;
  if ($pid == 0) {
    open(STDOUT, '>', '/dev/null');
    exec {$program} $program, @words or POSIX::_exit(127);
  }
  waitpid($pid, 0);
  push @direct, Time::HiRes::time() - $start;
  $start = Time::HiRes::time();
  main::vardmol_new_session();
  main::vardmol_release('2:200/17@fidonet');
  push @hooked, Time::HiRes::time() - $start;
}

sub median { my @s = sort { $a <=> $b } @_; return $s[$#s / 2]; }
sub largest { my @s = sort { $a <=> $b } @_; return $s[-1]; }
printf "direct: median %.2f ms, largest %.2f ms\n", 1000 * median(@direct), 1000 * largest(@direct);
printf "hook:   median %.2f ms, largest %.2f ms\n", 1000 * median(@hooked), 1000 * largest(@hooked);
printf "added:  median %.2f ms\n", 1000 * (median(@hooked) - median(@direct));
