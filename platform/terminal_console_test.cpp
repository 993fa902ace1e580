/*
 * Runs the console on a pseudo-terminal and checks it from the other end: the tests type raw
 * bytes, read back the escape sequences sent, and compare the terminal modes before and after.
 * They cover key decoding, giving the terminal away and taking it again, and a size change during
 * a key wait. The session keeps one terminal record for the whole process, so each test shuts its
 * console down before the next opens another.
 */
#include "platform/terminal_console.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

namespace vardmol {
namespace {

// A pseudo-terminal: the console holds the slave end, the test the master.
class Pty {
 public:
  // The slave can be opened only after grantpt and unlockpt have succeeded. A failed step leaves
  // slave_ at -1, which ok() reports.
  Pty() {
    master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) return;
    slave_ = open(ptsname(master_), O_RDWR | O_NOCTTY | O_CLOEXEC);
    Resize(25, 80);
  }
  ~Pty() {
    if (slave_ >= 0) close(slave_);
    if (master_ >= 0) close(master_);
  }
  Pty(const Pty&) = delete;
  Pty& operator=(const Pty&) = delete;

  bool ok() const { return slave_ >= 0; }
  int slave() const { return slave_; }
  void Resize(int rows, int cols) {
    winsize ws{};
    ws.ws_row = static_cast<unsigned short>(rows);
    ws.ws_col = static_cast<unsigned short>(cols);
    ioctl(master_, TIOCSWINSZ, &ws);
  }
  // A failed ASSERT here leaves only this helper; the test that called it runs on, marked as
  // failed.
  void Type(const std::string& bytes) {
    ASSERT_EQ(write(master_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }
  // All the terminal has been sent so far.
  std::string Output() {
    // Reading consumes the bytes, so a call returns what came since the previous one, and stops
    // after 20 ms of silence.
    std::string out;
    char buf[4096];
    pollfd p{master_, POLLIN, 0};
    while (poll(&p, 1, 20) > 0 && (p.revents & POLLIN)) {
      ssize_t n = read(master_, buf, sizeof buf);
      if (n <= 0) break;
      out.append(buf, static_cast<std::size_t>(n));
    }
    return out;
  }

 private:
  int master_ = -1;
  int slave_ = -1;
};

// A key without a character shows its scan code in the high byte: 0x73 becomes 0x7300.
std::uint16_t Code(KeyStroke k) {
  return k.charCode != 0 ? k.charCode : static_cast<std::uint16_t>(k.scanCode << 8);
}

TEST(TerminalConsole, RawModeKeysAndTheWayBack) {
  Pty pty;
  ASSERT_TRUE(pty.ok());
  termios before{};
  ASSERT_EQ(tcgetattr(pty.slave(), &before), 0);

  // The Pty closes the slave itself, so the console must not own it.
  auto console = TerminalConsole::Open(pty.slave(), pty.slave(), false);
  ASSERT_NE(console, nullptr);
  termios raw{};
  tcgetattr(pty.slave(), &raw);
  EXPECT_FALSE(raw.c_lflag & (ICANON | ECHO));
  EXPECT_TRUE(raw.c_lflag & ISIG) << "Ctrl+C, Ctrl+\\ and Ctrl+Z must still raise signals";
  EXPECT_FALSE(raw.c_iflag & ICRNL) << "Enter must arrive as CR";
  EXPECT_NE(pty.Output().find("\x1B[?1049h"), std::string::npos);

  // Keys, one of them split over two writes, and a lone Esc.
  pty.Type("\x1B[1;5");
  ASSERT_FALSE(console->WaitKey(0));
  // The D completes Ctrl+Left however slowly the test runs, because the console reads new bytes
  // before it expires an unfinished sequence. The DEL byte 0x7F is expected as Backspace, 0x08.
  pty.Type("D\r\x7F");
  EXPECT_EQ(Code(console->KeyRead()), 0x7300);
  EXPECT_EQ(Code(console->KeyRead()), 0x000D);
  EXPECT_EQ(Code(console->KeyRead()), 0x0008);
  pty.Type("\x1B");
  EXPECT_TRUE(console->WaitKey(1000)) << "a lone Esc comes after the short timeout";
  EXPECT_EQ(Code(console->KeyRead()), 0x001B);
  EXPECT_FALSE(console->WaitKey(30));

  // UTF-8 keys arrive as CP437; one CP437 lacks is refused with the bell.
  pty.Output();
  // The bytes are ä, the euro sign and é. CP437 has the first and last, at 0x84 and 0x82, so the
  // second read must skip straight to é.
  pty.Type("\xC3\xA4\xE2\x82\xAC\xC3\xA9");
  EXPECT_EQ(Code(console->KeyRead()), 0x0084);
  EXPECT_EQ(Code(console->KeyRead()), 0x0082);
  // Exact equality also shows that waiting for keys redraws nothing when no cell has changed.
  EXPECT_EQ(pty.Output(), "\a");

  pty.Type("abc");
  console->KeyFlush();
  EXPECT_FALSE(console->KeyPeek());

  console->Shutdown();
  std::string tail = pty.Output();
  EXPECT_NE(tail.find("\x1B[?1049l"), std::string::npos);
  EXPECT_NE(tail.find("\x1B[?25h"), std::string::npos);
  termios after{};
  tcgetattr(pty.slave(), &after);
  EXPECT_EQ(after.c_lflag, before.c_lflag);
  EXPECT_EQ(after.c_iflag, before.c_iflag);
  EXPECT_EQ(after.c_oflag, before.c_oflag);
}

TEST(TerminalConsole, SuspendGivesTheTerminalBackAndResumeRedraws) {
  Pty pty;
  ASSERT_TRUE(pty.ok());
  termios before{};
  tcgetattr(pty.slave(), &before);
  auto console = TerminalConsole::Open(pty.slave(), pty.slave(), false);
  ASSERT_NE(console, nullptr);
  console->WriteNCell('Q', 0x1E, 3, 0, 0);
  console->Suspend();
  std::string out = pty.Output();
  EXPECT_NE(out.find("QQQ"), std::string::npos) << "pending cells are shown before a child runs";
  EXPECT_NE(out.find("\x1B[?1049l"), std::string::npos);
  termios during{};
  tcgetattr(pty.slave(), &during);
  EXPECT_EQ(during.c_lflag, before.c_lflag);

  // Drawing while the terminal is away is kept and shown afterwards.
  console->WriteNCell('R', 0x1E, 3, 1, 0);
  console->Flush();
  EXPECT_EQ(pty.Output(), "");
  console->Resume();
  out = pty.Output();
  EXPECT_NE(out.find("\x1B[?1049h"), std::string::npos);
  // Row 0 did not change while suspended, so finding QQQ again proves a full redraw and not just
  // an update of the new row.
  EXPECT_NE(out.find("\x1B[2J"), std::string::npos);
  EXPECT_NE(out.find("QQQ"), std::string::npos);
  EXPECT_NE(out.find("RRR"), std::string::npos);
  console->Shutdown();
}

TEST(TerminalConsole, SizeChangeRedrawsClippedAtKeyWait) {
  Pty pty;
  ASSERT_TRUE(pty.ok());
  auto console = TerminalConsole::Open(pty.slave(), pty.slave(), false);
  ASSERT_NE(console, nullptr);
  console->WriteNCell('W', 0x07, 80, 0, 0);
  console->Flush();
  // Drains the 80-column picture, whose longer run of W could otherwise fail the check for 41
  // below.
  pty.Output();

  // The size changes while the console waits for a key. The pty is not this
  // process's controlling terminal, so the signal is sent by hand, to the
  // waiting thread.
  pty.Resize(10, 40);
  pthread_t waiter = pthread_self();
  std::thread resizer([waiter] {
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    pthread_kill(waiter, SIGWINCH);
  });
  // The size change is drawn inside the wait but does not end it, so without a key the result is
  // false. The signal comes after about 30 ms, which leaves some 120 ms for the redraw.
  EXPECT_FALSE(console->WaitKey(150));
  resizer.join();
  std::string out = pty.Output();
  EXPECT_NE(out.find("\x1B[2J"), std::string::npos);
  EXPECT_NE(out.find(std::string(40, 'W')), std::string::npos);
  EXPECT_EQ(out.find(std::string(41, 'W')), std::string::npos) << "cut to 40 columns";
  EXPECT_EQ(out.find("\x1B[11;"), std::string::npos) << "nothing below row 10";
  console->Shutdown();
}

}  // namespace
}  // namespace vardmol
