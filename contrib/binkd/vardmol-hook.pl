# vardmol-hook.pl: binkd Perl hooks that release the mail vardmol holds back
# for a system as soon as it connects, and before binkd calls it.
#
# binkd sends what on_handshake released in that same session; files shown
# later (after_handshake, after_session) would only go at the next one.
#
# In /etc/binkd/binkd.cfg (binkd reads one hooks file):
#
#   perl-hooks /usr/share/vardmol/vardmol-hook.pl
#   # the instance directory: VARDMOL.INI, VARDMOL.CFG and vardmol.ERR
#   perl-var vardmol-dir /var/lib/ftn/vardmol
#   # the log of the release runs
#   perl-var vardmol-log /var/log/binkd/vardmol-release.log
#
# and, only where the defaults do not fit:
#
#   perl-var vardmol-bin /usr/bin/vardmol
#   perl-var vardmol-flag /var/lib/ftn/vardmol/release.flag
#   perl-var vardmol-timeout 5
#
# Debian runs binkd as user ftn with only /var/spool/ftn, /var/log/binkd and
# /var/lib/ftn writable, so the directory, the log and the flag file must be
# there and belong to ftn. Where binkd already has a hooks file, copy these
# two subs into it or call vardmol_release(@addresses) from your own.
#
# The hooks never make binkd refuse a session or a call, whatever vardmol
# does, and never wait for it longer than vardmol-timeout seconds in all.

use strict;
use warnings;
use POSIX ();

our (%config, @he, $call, $addr);

sub vardmol_setting {
  my ($name, $default) = @_;
  my $value = $config{"vardmol-$name"};
  return defined $value && $value ne '' ? $value : $default;
}

# One release run for each address (domain part removed), one after another,
# within one time limit for them all.
sub vardmol_release {
  my $dir = vardmol_setting('dir', '/var/lib/ftn/vardmol');
  my $bin = vardmol_setting('bin', '/usr/bin/vardmol');
  my $log = vardmol_setting('log', '/var/log/binkd/vardmol-release.log');
  my $flag = vardmol_setting('flag', "$dir/release.flag");
  my $limit = vardmol_setting('timeout', 5);
  my $deadline = time + $limit;
  my %seen;
  foreach my $address (@_) {
    next unless defined $address;
    (my $plain = $address) =~ s/\@.*//;
    # Only a FidoNet address reaches the command line.
    next unless $plain =~ m{^\d+:\d+/\d+(?:\.\d+)?$};
    next if $seen{$plain}++;
    if (time >= $deadline) {
      Log(2, "vardmol: no time left to release $plain");
      next;
    }
    my $pid = fork;
    if (!defined $pid) {
      Log(2, "vardmol: cannot start a release run for $plain: $!");
      next;
    }
    if ($pid == 0) {
      open(STDIN, '<', '/dev/null');
      open(STDOUT, '>', '/dev/null');
      open(STDERR, '>', '/dev/null');
      exec {$bin} $bin, '--dir', $dir, $log, $plain, '2', $flag;
      POSIX::_exit(127);
    }
    my $status = vardmol_wait($pid, $deadline);
    if (!defined $status) {
      Log(2, "vardmol: release run for $plain stopped after ${limit}s");
    } elsif ($status == 0) {
      Log(4, "vardmol: release run for $plain done");
    } else {
      Log(2, "vardmol: release run for $plain ended with status $status");
    }
  }
}

# The run's exit status, 0 when binkd reaped it first, undef when it had to
# be stopped at the deadline.
sub vardmol_wait {
  my ($pid, $deadline) = @_;
  for (;;) {
    my $done = waitpid($pid, POSIX::WNOHANG());
    return $? >> 8 if $done == $pid;
    return 0 if $done < 0;
    last if time >= $deadline;
    select(undef, undef, undef, 0.05);
  }
  # SIGTERM ends a run between two statements; SIGKILL a second later.
  kill 'TERM', $pid;
  my $grace = time + 1;
  while (waitpid($pid, POSIX::WNOHANG()) == 0) {
    if (time >= $grace) {
      kill 'KILL', $pid;
      waitpid($pid, 0);
      last;
    }
    select(undef, undef, undef, 0.05);
  }
  return undef;
}

# Incoming session: the addresses the remote presents. (For an outgoing
# call on_call has released the node already.)
sub on_handshake {
  vardmol_release(@he) unless $call;
  return '';
}

# Before binkd calls a node: true lets the call go ahead.
sub on_call {
  vardmol_release($addr);
  return 1;
}

1;
