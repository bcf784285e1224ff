// Bit-level serial link to the board's device over the data register
// (D0 clock, D1 chip select, D2 data out) and status bit 5 (data in).
#pragma once

#include <cstdint>

void CLK_Low();
void CLK_High();
void CS_Low();
void CS_High();
void Data_Low();
void Data_High();

// Clocks one byte in from status bit 5 of the register at statusport, most
// significant bit first; 18 data-register writes and 8 status reads.
std::int16_t Receive_In(std::int16_t statusport);
// Clocks the low 8 bits of data out, most significant bit first; 26 writes.
void Send_Out(std::int16_t data);
