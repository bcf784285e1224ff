"""The PC's 25-pin parallel-port socket and what the lab board does with it.

One table for the figures: the wiring figure draws it and the timing
diagrams take the serial link's lines (register, bit, pin) from it.
"""

from dataclasses import dataclass


@dataclass(frozen=True)
class Pin:
    number: int
    signal: str  # the port's own name for the line
    register: str  # "data", "status", "control" or "" (ground)
    bit: int  # bit in that register, -1 for ground
    inverted: bool  # the port inverts the line between bit and pin
    use: str  # what the board does with it, "" when unused
    short: str = ""  # a shorter signal name to stand by the pin in a figure

    @property
    def label(self):
        return self.short or self.signal


# Serial-link lines, by the names the diagrams give them.
CLOCK = "clock"
CHIP_SELECT = "chip select"
DATA_OUT = "data out"
DATA_IN = "data in"

PINS = (
    Pin(1, "nStrobe", "control", 0, True, ""),
    Pin(2, "D0", "data", 0, False, CLOCK),
    Pin(3, "D1", "data", 1, False, CHIP_SELECT),
    Pin(4, "D2", "data", 2, False, DATA_OUT),
    Pin(5, "D3", "data", 3, False, "port power"),
    Pin(6, "D4", "data", 4, False, "port power"),
    Pin(7, "D5", "data", 5, False, "port power"),
    Pin(8, "D6", "data", 6, False, "port power"),
    Pin(9, "D7", "data", 7, False, "port power"),
    Pin(10, "nAck", "status", 6, False, ""),
    Pin(11, "Busy", "status", 7, True, ""),
    Pin(12, "Paper end", "status", 5, False, DATA_IN, "PE"),
    Pin(13, "Select", "status", 4, False, ""),
    Pin(14, "nAuto-feed", "control", 1, True, "MAX1733 supply enable", "nAutoFd"),
    Pin(15, "nError", "status", 3, False, ""),
    Pin(16, "nInit", "control", 2, False, ""),
    Pin(17, "nSelect-in", "control", 3, True, "", "nSelIn"),
) + tuple(Pin(n, "Ground", "", -1, False, "ground", "GND") for n in range(18, 26))


def line(use):
    """The one pin that carries the serial-link line named use."""
    (pin,) = [p for p in PINS if p.use == use]
    return pin
