// One line on standard error for a fault that keeps a run from its work:
// "vardmol: " and the message, so that cron mails it and a mailer's log
// shows it. Control characters in the message (in file names, say) are
// shown escaped as \xHH and never sent raw to a terminal.
#pragma once

#include <string>
#include <string_view>

namespace vardmol {

// The text with every byte below 0x20 and 0x7F written as \xHH.
std::string EscapeControls(std::string_view text);
// Writes "vardmol: " + EscapeControls(message) + "\n" to standard error.
void ErrorLine(std::string_view message);
// The system's text for an errno value ("Permission denied").
std::string SystemReason(int error);

}  // namespace vardmol
