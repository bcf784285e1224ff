// The operator menu: start-up, the selection loop, every command and the
// exit sequence. Returns the program's exit status.
#pragma once

int Menu_Main();
