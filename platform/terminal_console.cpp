/*
 * Keeps a cell buffer and cursor in memory and shows them on a terminal that the session functions
 * take and give back. Drawing calls change the buffer and mark it dirty; Flush renders it. Key
 * waits run through WaitForInput, which flushes, feeds waiting bytes to the decoder and then
 * sleeps in poll. Size changes and continues are only noted by the signal handlers and are acted
 * on here, in ordinary code. While suspended or ended the console writes nothing, but the buffer
 * still takes changes.
 */
#include "platform/terminal_console.h"

#include <errno.h>
#include <poll.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>

#include "platform/cell_buffer.h"
#include "platform/terminal_session.h"
#include "services/runtime.h"

namespace vardmol {
namespace {

// Output is shown at most this often while it goes on.
constexpr auto kFrameInterval = std::chrono::milliseconds(16);
// How long the rest of a key sequence may take after its last byte.
constexpr auto kEscTimeout = std::chrono::milliseconds(50);

// Rounds up, so 0.4 ms left gives 1 and not a poll of 0 that would spin. A time already past gives
// 0, since a negative timeout makes poll wait for ever.
int MillisUntil(std::chrono::steady_clock::time_point when) {
  auto left = std::chrono::ceil<std::chrono::milliseconds>(when - std::chrono::steady_clock::now());
  return static_cast<int>(std::max<std::int64_t>(left.count(), 0));
}

}  // namespace

std::unique_ptr<TerminalConsole> TerminalConsole::Open(int inFd, int outFd, bool ownsInFd) {
  if (!TakeTerminal(inFd, outFd)) {
    if (ownsInFd && inFd >= 0) close(inFd);
    return nullptr;
  }
  return std::unique_ptr<TerminalConsole>(new TerminalConsole(inFd, ownsInFd ? inFd : -1));
}

TerminalConsole::TerminalConsole(int inFd, int ownedInFd) : inFd_(inFd), ownedInFd_(ownedInFd) {
  FillBlankCells(cells_);
  int rows, cols;
  TerminalSize(rows, cols);
  writer_.SetTerminalSize(rows, cols);
  writer_.Invalidate();
  inputClosed_ = inFd_ < 0;
}

TerminalConsole::~TerminalConsole() {
  // Shutdown restores the modes through inFd when that is a terminal, so an owned descriptor is
  // closed only afterwards.
  Shutdown();
  if (ownedInFd_ >= 0) close(ownedInFd_);
}

// --- cells ---

std::uint16_t TerminalConsole::ReadCells(std::uint8_t* cells, std::uint16_t count, int row,
                                         int col) {
  return ReadCellRun(cells_, cells, count, row, col);
}

void TerminalConsole::WriteCells(const std::uint8_t* cells, std::uint16_t count, int row, int col) {
  WriteCellRun(cells_, cells, count, row, col);
  Changed();
}

void TerminalConsole::WriteNCell(std::uint8_t ch, std::uint8_t attr, std::uint16_t repeat, int row,
                                 int col) {
  FillCellRun(cells_, ch, attr, repeat, row, col);
  Changed();
}

void TerminalConsole::ScrollUp(int top, int left, int bottom, int right, int lines, std::uint8_t ch,
                               std::uint8_t attr) {
  ScrollCellsUp(cells_, top, left, bottom, right, lines, ch, attr);
  Changed();
}

void TerminalConsole::GetCursor(int& row, int& col) const {
  row = cursor_.row;
  col = cursor_.col;
}

void TerminalConsole::SetCursor(int row, int col) {
  if (CellOffset(row, col) < 0) return;
  cursor_.row = row;
  cursor_.col = col;
  Changed();
}

void TerminalConsole::SetCursorType(std::uint8_t startLine, std::uint8_t endLine, bool hidden) {
  cursor_.hidden = hidden;
  // A cursor in the lower half of the cell is an underline, else a block.
  cursor_.underline = startLine * 2 > endLine;
  Changed();
}

// --- showing ---

void TerminalConsole::Changed() {
  dirty_ = true;
  // Within 16 ms of the last flush the change only stays marked. No timer shows it: a later change
  // or an explicit Flush does.
  if (Clock::now() - lastFlush_ >= kFrameInterval) Flush();
}

bool TerminalConsole::HandleTerminalEvents() {
  TerminalEvents events = TakeTerminalEvents();
  // While suspended a child may be using the terminal, so a continue must not take it back; Resume
  // does that.
  if (events.continued && !suspended_ && !ended_) {
    TakeTerminalAgain();
    writer_.Invalidate();
    dirty_ = true;
  }
  if (events.resized || events.continued) {
    int rows, cols;
    TerminalSize(rows, cols);
    writer_.SetTerminalSize(rows, cols);
    writer_.Invalidate();
    dirty_ = true;
  }
  return events.resized || events.continued;
}

void TerminalConsole::Flush() {
  lastFlush_ = Clock::now();
  HandleTerminalEvents();
  // Returning here keeps dirty_ set, so the changes appear at a later Flush. TerminalTaken also
  // covers a Ctrl+Z that came after the events were taken above.
  if (suspended_ || ended_ || !TerminalTaken() || !dirty_) return;
  std::string out;
  writer_.Render(cells_, cursor_, out);
  if (!out.empty()) WriteTerminal(out);
  dirty_ = false;
}

// --- keys ---

void TerminalConsole::ReadInput() {
  if (inputClosed_) return;
  char bytes[256];
  for (;;) {
    pollfd p{inFd_, POLLIN, 0};
    if (poll(&p, 1, 0) <= 0) return;
    // A hang-up can come together with POLLIN; the bytes still waiting are then read before the
    // input counts as closed.
    if (!(p.revents & POLLIN)) {
      if (p.revents & (POLLHUP | POLLERR | POLLNVAL)) inputClosed_ = true;
      return;
    }
    ssize_t n = read(inFd_, bytes, sizeof bytes);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) inputClosed_ = true;
      return;
    }
    keys_.Feed(std::string_view(bytes, static_cast<std::size_t>(n)));
    // A character typed that CP437 lacks is refused with the bell.
    if (keys_.TakeRefused() > 0 && !suspended_ && !ended_) WriteTerminal("\a");
    if (keys_.Incomplete()) escDeadline_ = Clock::now() + kEscTimeout;
    if (static_cast<std::size_t>(n) < sizeof bytes) return;
  }
}

void TerminalConsole::ExpireEscIfDue() {
  if (keys_.Incomplete() && (Clock::now() >= escDeadline_ || inputClosed_)) keys_.Expire();
}

bool TerminalConsole::KeyPeek() {
  if (HandleTerminalEvents()) Flush();
  // Reading comes before expiring, so a sequence whose rest arrived late is still completed.
  ReadInput();
  ExpireEscIfDue();
  return keys_.HasKey();
}

KeyStroke TerminalConsole::KeyRead() {
  KeyStroke key;
  while (!keys_.Next(key)) {
    // Without a keyboard there will be no key: Esc leaves whatever waits.
    if (inputClosed_ && !keys_.Incomplete()) return kEscKey;
    // A noted signal does not end this wait: the caller asked for a key.
    WaitForInput(-1, false);
  }
  return key;
}

bool TerminalConsole::WaitKey(int timeoutMs) {
  return WaitForInput(timeoutMs, true);
}

bool TerminalConsole::WaitForInput(int timeoutMs, bool endOnSignal) {
  const auto deadline = Clock::now() + std::chrono::milliseconds(std::max(timeoutMs, 0));
  int signalFd = endOnSignal ? SignalWakeFd() : -1;
  for (;;) {
    // Shows pending output, and redraws after a size change or a continue
    // noted during the last round.
    Flush();
    if (KeyPeek()) return true;
    if (endOnSignal && SignalPending()) return false;
    if (timeoutMs >= 0 && Clock::now() >= deadline) return false;
    int wait = timeoutMs < 0 ? -1 : MillisUntil(deadline);
    if (keys_.Incomplete()) {
      // The sleep must end when a partial sequence falls due: with 1000 ms asked for and a lone
      // Esc just read, poll gets about 50, and the next KeyPeek expires it into a key.
      int escWait = MillisUntil(escDeadline_);
      wait = wait < 0 ? escWait : std::min(wait, escWait);
    }
    // poll skips negative descriptors, so a closed input or an absent pipe drops out.
    pollfd fds[3] = {{inputClosed_ ? -1 : inFd_, POLLIN, 0},
                     {signalFd, POLLIN, 0},
                     {TerminalWakeFd(), POLLIN, 0}};
    if (poll(fds, 3, wait) < 0 && errno != EINTR) return KeyPeek();
    // Left in the set, a descriptor that stays readable would end every poll at once.
    // SignalPending is still asked each round.
    if ((fds[1].revents & POLLIN) && !SignalPending()) signalFd = -1;  // stale wake-up
  }
}

void TerminalConsole::KeyFlush() {
  // tcflush works only on a terminal; from a pipe, ReadInput takes the waiting bytes so that Clear
  // can drop them.
  if (!inputClosed_) tcflush(inFd_, TCIFLUSH);
  ReadInput();
  keys_.Clear();
}

// --- sound and time ---

void TerminalConsole::Tone(std::uint16_t /*hz*/, std::uint16_t ms) {
  Flush();
  if (!suspended_ && !ended_) WriteTerminal("\a");
  Sleep(ms);
}

void TerminalConsole::Sleep(std::uint32_t ms) {
  Flush();
  const auto deadline = Clock::now() + std::chrono::milliseconds(ms);
  for (;;) {
    int wait = MillisUntil(deadline);
    if (wait <= 0) return;
    // The pause still redraws after a size change or a continue.
    pollfd p{TerminalWakeFd(), POLLIN, 0};
    // Flush also drains the wake pipe; otherwise poll would return at once until the deadline.
    if (poll(&p, 1, wait) > 0) Flush();
  }
}

// --- giving the terminal away ---

void TerminalConsole::Suspend() {
  // Must come before suspended_ is set, which makes Flush return without drawing.
  Flush();
  suspended_ = true;
  GiveTerminalBack();
}

void TerminalConsole::Resume() {
  if (ended_) return;
  suspended_ = false;
  TakeTerminalAgain();
  // The size may have changed and the screen may hold anything by now, so everything is drawn
  // again.
  int rows, cols;
  TerminalSize(rows, cols);
  writer_.SetTerminalSize(rows, cols);
  writer_.Invalidate();
  dirty_ = true;
  Flush();
}

void TerminalConsole::Shutdown() {
  if (ended_) return;
  ended_ = true;
  EndTerminal();
}

}  // namespace vardmol
