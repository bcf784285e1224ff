// The operator menu: start-up, the selection loop, every command and the
// exit sequence. Returns the program's exit status.
#pragma once

int Menu_Main();

// The transfer commands, selections "4" and "5".
void Read_Command();
void Write_Command();
