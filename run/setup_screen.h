// The setup run: the form that edits the five settings and saves VARDMOL.INI.
#pragma once

namespace vardmol {

// Shows the setup form until Esc; saving happens inside.
void RunSetup();

}  // namespace vardmol
