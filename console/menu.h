// The operator menu: start-up, the selection loop, every command and the
// exit sequence.
#pragma once

// Returns 0 once the exit sequence has run, as the menu always ends; the
// program's exit status is the session's to decide, from how the session
// ended (Run_Session).
int Menu_Main();
