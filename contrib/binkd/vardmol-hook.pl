# vardmol-hook.pl: binkd Perl hooks that release the mail vardmol holds back
# for a system as soon as it connects, and before binkd calls it, and have
# binkd send it in that same session.
#
# binkd builds a session's file list once and scans the outbound again only
# when that list is empty; for a remote that calls in, Debian's binkd without
# `prescan` builds it before on_handshake runs. A flow file shown then would
# wait for the next session whenever other mail (a .hut, an .out) waited.
# after_handshake therefore adds to the list every visible flow file of the
# session's addresses that it lacks, as binkd's own scan would have queued it.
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
# subs into it, or call from your own on_handshake and on_call
# vardmol_new_session() and then vardmol_release(@addresses), and from your
# after_handshake vardmol_queue().
#
# The hooks never make binkd refuse a session or a call, whatever vardmol
# does, and none waits for it longer than vardmol-timeout seconds in all.
# What a release run writes on standard error goes to binkd's log.

use strict;
use warnings;
use POSIX ();
use Time::HiRes ();

our (%config, %domain, %node, @he, @queue, $call, $addr, $secure);

# The addresses released in this session or call, and whether a release run
# was found impossible in it (said once).
our (%vardmol_released, $vardmol_refused);

sub vardmol_new_session {
  %vardmol_released = ();
  $vardmol_refused = 0;
}

sub vardmol_setting {
  my ($name, $default) = @_;
  my $value = $config{"vardmol-$name"};
  return defined $value && $value ne '' ? $value : $default;
}

sub vardmol_user {
  my ($uid) = @_;
  my $name = getpwuid($uid);
  return defined $name ? $name : "uid $uid";
}

# Undef when a release run can open the flag file for appending (making it
# when missing, as the run itself would); otherwise why not, with the file
# or directory to fix and its owner. A run that cannot open it would be a
# toss run: it would run the TIC processor inside binkd's session.
sub vardmol_flag_problem {
  my ($flag) = @_;
  if (open(my $fh, '>>', $flag)) {
    close $fh;
    return undef;
  }
  my $why = "$!";
  my $me = 'binkd runs as ' . vardmol_user($>) . '; no release run';
  my @st = stat $flag;
  return "cannot write the release file $flag ($why): it belongs to "
    . vardmol_user($st[4]) . ", $me" if @st;
  (my $dir = $flag) =~ s{/+[^/]*$}{};
  $dir = '.' if $dir eq $flag;
  $dir = '/' if $dir eq '';
  @st = stat $dir;
  return "cannot make the release file $flag ($why): its directory $dir is missing; no release run"
    unless @st;
  return "cannot make the release file $flag ($why): its directory $dir belongs to "
    . vardmol_user($st[4]) . ", $me";
}

# One release run for each address (domain part removed) not released yet in
# this session, one after another, within one time limit for them all.
sub vardmol_release {
  my $dir = vardmol_setting('dir', '/var/lib/ftn/vardmol');
  my $bin = vardmol_setting('bin', '/usr/bin/vardmol');
  my $log = vardmol_setting('log', '/var/log/binkd/vardmol-release.log');
  my $flag = vardmol_setting('flag', "$dir/release.flag");
  my $limit = vardmol_setting('timeout', 5);
  my $deadline = Time::HiRes::time() + $limit;
  my $checked;
  foreach my $address (@_) {
    return if $vardmol_refused;
    next unless defined $address;
    (my $plain = $address) =~ s/\@.*//;
    # Only a FidoNet address reaches the command line.
    next unless $plain =~ m{^\d+:\d+/\d+(?:\.\d+)?$};
    next if $vardmol_released{$plain}++;
    if (!$checked++) {
      my $problem = vardmol_flag_problem($flag);
      if (defined $problem) {
        Log(1, "vardmol: $problem");
        $vardmol_refused = 1;
        return;
      }
    }
    if (Time::HiRes::time() >= $deadline) {
      Log(1, "vardmol: no time left to release $plain");
      next;
    }
    my ($read, $write);
    if (!pipe($read, $write)) {
      Log(1, "vardmol: cannot start a release run for $plain: $!");
      next;
    }
    my $pid = fork;
    if (!defined $pid) {
      Log(1, "vardmol: cannot start a release run for $plain: $!");
      close $read;
      close $write;
      next;
    }
    if ($pid == 0) {
      close $read;
      open(STDIN, '<', '/dev/null');
      open(STDOUT, '>', '/dev/null');
      open(STDERR, '>&', $write);
      close $write;
      no warnings 'exec';
      exec {$bin} $bin, '--dir', $dir, $log, $plain, '2', $flag
        or print STDERR "cannot run $bin: $!\n";
      POSIX::_exit(127);
    }
    close $write;
    my $status = vardmol_wait($pid, $read, $deadline);
    close $read;
    if (!defined $status) {
      Log(1, "vardmol: release run for $plain stopped after ${limit}s");
    } elsif ($status == 0) {
      Log(4, "vardmol: release run for $plain done");
    } elsif ($status & 127) {
      Log(1, "vardmol: release run for $plain ended by signal " . ($status & 127));
    } else {
      Log(1, "vardmol: release run for $plain ended with status " . ($status >> 8));
    }
  }
}

# pidfd_open(2): its number is the same on every Linux architecture (alpha
# aside). A pidfd becomes readable when the process has ended.
use constant VARDMOL_SYS_PIDFD_OPEN => 434;

# One line the run wrote on standard error, to binkd's log. The program
# starts its own lines with "vardmol: " as on a terminal; the log has that
# prefix once.
sub vardmol_log_output {
  my ($line) = @_;
  return if $line eq '';
  $line =~ s/^vardmol: //;
  Log(2, "vardmol: $line");
}

# Waits until the run's output has something, the run has ended or the time
# is up, whichever comes first; without a pidfd (an older kernel) a look at
# the run's end every 20 ms while its output is open, every millisecond once
# it is closed.
sub vardmol_sleep {
  my ($read, $open, $endfd, $left) = @_;
  my $bits = '';
  vec($bits, fileno($read), 1) = 1 if $open;
  vec($bits, $endfd, 1) = 1 if $endfd >= 0;
  my $wait = $endfd >= 0 ? $left : $open ? 0.02 : 0.001;
  $wait = $left if $wait > $left;
  my $ready = select(my $out = $bits, undef, undef, $wait);
  return $open && $ready > 0 && vec($out, fileno($read), 1);
}

# Passes each line the run writes on standard error to binkd's log until the
# run ends. Returns its wait status, 0 when binkd reaped it first, undef when
# it had to be stopped at the deadline.
sub vardmol_wait {
  my ($pid, $read, $deadline) = @_;
  my $pending = '';
  my $open = 1;
  my $status;
  my $endfd = eval { syscall(VARDMOL_SYS_PIDFD_OPEN, $pid + 0, 0) } // -1;
  my $take = sub {
    my $got = sysread($read, $pending, 4096, length $pending);
    $open = 0 unless $got;
    vardmol_log_output($1) while $pending =~ s/^([^\n]*)\n//;
  };
  while (!defined $status) {
    my $left = $deadline - Time::HiRes::time();
    last if $left <= 0;
    $take->() if vardmol_sleep($read, $open, $endfd, $left);
    my $done = waitpid($pid, POSIX::WNOHANG());
    $status = $? if $done == $pid;
    $status = 0 if $done < 0;
  }
  # What the run wrote just before it ended; a process it left behind that
  # keeps the output open is not waited for.
  $take->() while $open && Time::HiRes::time() < $deadline && vardmol_sleep($read, 1, -1, 0);
  vardmol_log_output($pending);
  if (defined $status) {
    POSIX::close($endfd) if $endfd >= 0;
    return $status;
  }
  # SIGTERM ends a run between two statements; SIGKILL a second later.
  kill 'TERM', $pid;
  my $grace = Time::HiRes::time() + 1;
  while (waitpid($pid, POSIX::WNOHANG()) == 0) {
    my $left = $grace - Time::HiRes::time();
    if ($left <= 0) {
      kill 'KILL', $pid;
      waitpid($pid, 0);
      last;
    }
    vardmol_sleep($read, 0, $endfd, $left);
  }
  POSIX::close($endfd) if $endfd >= 0;
  return undef;
}

# The directory and the name (without extension) binkd gives the flow files
# of a 5D address, as its outbound scan builds them; empty for an address of
# a domain binkd does not know.
sub vardmol_flow_base {
  my ($address) = @_;
  return () unless $address =~ m{^(\d+):(\d+)/(\d+)(?:\.(\d+))?(?:\@(.+))?$};
  my ($z, $net, $nd, $p, $dom) = ($1, $2, $3, $4 || 0, $5);
  if (!defined $dom) {
    ($dom) = grep { ${$domain{$_}}{defzone} == $z } sort keys %domain;
    return () unless defined $dom;
  }
  my $d = $domain{$dom};
  return () unless ref $d eq 'HASH';
  my $out = "$d->{path}/$d->{dir}";
  $out .= sprintf('.%03x', $z) if $z != $d->{defzone};
  my $hex = sprintf('%04x%04x', $net, $nd);
  return ("$out/$hex.pnt", sprintf('%08x', $p)) if $p;
  return ($out, $hex);
}

# Adds to @queue every flow file of the session's addresses that binkd would
# send and that the list lacks, queued as binkd queues a flow file.
sub vardmol_queue {
  # With send-if-pwd binkd sends an incoming caller nothing unless the session
  # is secure, and only for addresses that have a password.
  my $pwd_only = !$call && $config{send_if_pwd};
  return if $pwd_only && (!defined $secure || $secure != 2);
  my %listed;
  foreach my $entry (@queue) {
    $listed{$entry->{file}} = 1 if ref $entry eq 'HASH' && defined $entry->{file};
  }
  my %seen;
  foreach my $address (@he) {
    next unless defined $address && !$seen{$address}++;
    if ($pwd_only) {
      my $n = $node{$address};
      next unless ref $n eq 'HASH' && defined $n->{pwd} && $n->{pwd} ne '-';
    }
    my ($dir, $base) = vardmol_flow_base($address);
    next unless defined $dir;
    opendir(my $dh, $dir) or next;
    my @names = sort grep { /^[0-9a-f]{8}\.[icdfh]lo$/i && lc(substr($_, 0, 8)) eq $base } readdir $dh;
    closedir $dh;
    foreach my $name (@names) {
      my $file = "$dir/$name";
      next if $listed{$file} || !-f $file;
      # binkd leaves size and time of a flow file 0 and counts the files it
      # lists itself.
      push @queue, {file => $file, size => 0, time => 0, sent => 0,
        flvr => substr($name, 9, 1), action => 'd', type => 'l', addr => $address};
      $listed{$file} = 1;
    }
  }
}

# Incoming session: the addresses the remote presents. (For an outgoing
# call on_call has released the node called.)
sub on_handshake {
  if (!$call) {
    vardmol_new_session();
    vardmol_release(@he);
  }
  return '';
}

# Both ways: on a call, the other addresses the remote presents are released
# now; then the flow files the release runs showed join the session's list.
sub after_handshake {
  vardmol_release(@he) if $call;
  vardmol_queue();
  return '';
}

# Before binkd calls a node: true lets the call go ahead.
sub on_call {
  vardmol_new_session();
  vardmol_release($addr);
  return 1;
}

1;
