// Two flow files of one system (the one being renamed and one already under
// the target name, in some letter case) become one: the mailer would send
// the visible one and never the other, so keeping both is never right.
#pragma once

#include "services/counted_string.h"

namespace vardmol {

// Appends the lines of `source` to `target` (a CR LF first when target's
// last line has no line end), writes target through to the disk and only
// then removes source. Both are names as found on disk. False, with source
// left where it was, when the append, the sync or the removal fails; a
// crash between the sync and the removal leaves the lines in both files,
// never in neither.
bool JoinFlowFile(const Text& source, const Text& target);

}  // namespace vardmol
