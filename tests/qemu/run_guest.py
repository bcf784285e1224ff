#!/usr/bin/env python3
"""Runs lptmenu on Debian's kernel inside QEMU and checks what it did.

The guest is the one of guest.py. Its init loads the modules of the mode,
runs lptmenu with a fixed session on standard input and its standard output
on the serial console, and powers off. Afterwards this script checks

  * every access to the port's registers (data 0x378, status 0x379, control
    0x37A) between two markers (see guest.py), from QEMU's own trace of its
    parallel port, against the accesses of each selection as guest.py lists
    them: order, register, value;
  * the screen, replayed from the console output, at every prompt and at the
    end;
  * lptmenu's exit status (0) and its standard error (empty).

Mode "ppdev" loads parport, parport_pc and ppdev, so lptmenu finds
/dev/parport0 and works through the kernel. Mode "direct-io" loads no parport
module at all: the kernel knows no port and nothing claims 0x378, but the
firmware still declares it (Plug and Play PNP0400, io 0x378-0x37f), so
lptmenu (root in the guest) takes the port lock and uses ioperm and
outb/inb.

Exit status: 0 pass, 1 fail, 77 skipped (as for every test of guest.py).
"""

import argparse
import os
import re
import shutil
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from guest import (CONTROL, DATA, EXIT, MARK_BEGIN, MARK_END, MARK_OFFSET, NAMES,  # noqa: E402
                   POWER_DOWN, POWER_UP, PRELUDE, RECEIVE_IN, SEND_OUT, SESSION, STARTUP,
                   SUPPLY_OFF, SUPPLY_ON, Failure, add_tool_options, between, boot,
                   compare_accesses, fill, interrupt_enable, lay_out_root, missing_tool,
                   not_static, pack_initramfs, report, result, split_claim, tagged,
                   unavailable, window, with_ien)


def expected_accesses(interrupt_enable):
    """The program's accesses; interrupt_enable is ORed into control writes."""
    return with_ien(STARTUP + POWER_UP + SUPPLY_ON + RECEIVE_IN + SEND_OUT + POWER_DOWN
                    + SUPPLY_OFF + EXIT, interrupt_enable)


# The screen, rows 1 to 25, when lptmenu waits at the prompt after painting
# the menu and after each selection but the last, and when it has ended.
# Each entry lists the rows that changed. A row ends at its last written
# character: the blanks the program writes count, erased cells at the end
# of a row do not (so a row cleared from column 20 after a blank was
# written there reads as 20 blanks).
MENU = {
    1: "---> Enter a menu number <---",
    2: "---> Power UP Port Power = 1 ",
    3: "---> Power DOWN Port Power = 0 ",
    4: "  ",
    5: "---> ENABLE the +2.0V Power Supply (MAX1733) = 7 ",
    6: "---> DISABLE the +2.0V Power Supply (MAX1733) = 8 ",
    7: "  ",
    8: "---> READ Data from the Port = 4 ",
    9: " ---> Optional *** WRITE Data to the Port = 5 ",
    10: "  ",
    11: "---> Exit the Program = 9 ",
    12: "  ",
    13: "---> Enter Your Selection: ",
}
SCREEN_CHANGES = [
    ("menu", MENU),
    ("after 1", {17: " " * 20,
                 18: "Turning ON LPT Port Power ",
                 19: "LPT Port Power = ON "}),
    ("after 7", {20: " " * 20,
                 21: "Enabling 2V Power Supply ",
                 22: "MAX1733 2V Power Supply = Enabled "}),
    ("after 4", {23: " " * 24,
                 24: "The Port input data is 0"}),
    ("after 5", {24: "Sending out Data to the Port "}),
    ("after 0", {18: "Turning OFF LPT Port Power ",
                 19: "LPT Port Power = OFF "}),
    ("after 8", {21: "Disabling 2V Power Supply ",
                 22: "MAX1733 2V Power Supply = Disabled "}),
    # The exit texts land over the older ones: the blank written at column 1
    # of row 18 takes the place of the "T" of "Turning".
    ("at exit", {16: " " * 20,
                 17: "Disabling the MAX1733 Power Supply ",
                 18: " urning OFF LPT Port Power ",
                 19: "Powering down the port before exiting program ",
                 20: " ",
                 21: "Port Status = Powered Down "}),
]
PROMPT = (13, 28)  # (row, column) where each selection is read
ROWS, COLUMNS = 25, 80


def expected_screens():
    screens = []
    rows = {}
    for label, changes in SCREEN_CHANGES:
        rows = {**rows, **changes}
        screens.append((label, [rows.get(r, "") for r in range(1, ROWS + 1)]))
    return screens


class Screen:
    """Replays terminal output on an 80x25 screen: printable characters,
    CR, LF (the serial console turns "\\n" into CR LF), backspace, and the
    CSI sequences CUP (H, f), ED (J) and EL (K); other sequences are
    ignored. Erased cells are kept apart from written blanks. Records the
    rows whenever the cursor is put at the prompt position."""

    def __init__(self):
        self.cells = [self._blank_row() for _ in range(ROWS)]
        self.row = self.col = 0
        self.snapshots = []

    @staticmethod
    def _blank_row():
        return [None] * COLUMNS

    def rows(self):
        result = []
        for cells in self.cells:
            used = max((i + 1 for i, c in enumerate(cells) if c is not None), default=0)
            result.append("".join(c or " " for c in cells[:used]))
        return result

    def _newline(self):
        if self.row == ROWS - 1:
            self.cells.pop(0)
            self.cells.append(self._blank_row())
        else:
            self.row += 1

    def _csi(self, params, final):
        numbers = [int(p) if p.isdigit() else 0 for p in params.split(";")] if params else []
        if final in "Hf":
            row = numbers[0] if numbers and numbers[0] else 1
            col = numbers[1] if len(numbers) > 1 and numbers[1] else 1
            self.row = min(row, ROWS) - 1
            self.col = min(col, COLUMNS) - 1
            if (row, col) == PROMPT:
                self.snapshots.append(self.rows())
        elif final == "J":
            mode = numbers[0] if numbers else 0
            if mode == 2:
                self.cells = [self._blank_row() for _ in range(ROWS)]
            elif mode == 0:
                self.cells[self.row][self.col:] = [None] * (COLUMNS - self.col)
                for r in range(self.row + 1, ROWS):
                    self.cells[r] = self._blank_row()
        elif final == "K":
            mode = numbers[0] if numbers else 0
            if mode == 0:
                self.cells[self.row][self.col:] = [None] * (COLUMNS - self.col)
            elif mode == 2:
                self.cells[self.row] = self._blank_row()

    def feed(self, text):
        i = 0
        while i < len(text):
            ch = text[i]
            if ch == "\x1b" and i + 1 < len(text) and text[i + 1] == "[":
                match = re.match(r"\x1b\[([0-9;?]*)([@-~])", text[i:])
                if match:
                    self._csi(match.group(1), match.group(2))
                    i += match.end()
                    continue
            if ch == "\r":
                self.col = 0
            elif ch == "\n":
                self._newline()
            elif ch == "\b":
                self.col = max(0, self.col - 1)
            elif ch >= " ":
                if self.col == COLUMNS:
                    self.col = 0
                    self._newline()
                self.cells[self.row][self.col] = ch
                self.col += 1
            i += 1


INIT_SCRIPT = PRELUDE + r"""case "$(cat /proc/cmdline)" in
  *lptmenu_mode=ppdev*)
    load_modules parport parport_pc ppdev || echo "@@MODULES-FAILED@@" ;;
esac
echo "@@PORTS $(ls /dev | grep parport | tr '\n' ' ')@@"
list_parports
for d in /sys/bus/pnp/devices/*; do
  grep -q PNP040 $d/id && echo "@@PNP ${d##*/} $(cat $d/id) $(grep '^io' $d/resources | tr '\n' ' ')@@"
done
echo "@@IOPORTS-0378 $(grep -i ' 037[89a-f]-' /proc/ioports | tr '\n' ';')@@"
mark @MARK_BEGIN@
echo "@@SCREEN-BEGIN@@"
/lptmenu </session 2>/stderr
status=$?
echo "@@SCREEN-END@@"
mark @MARK_END@
report lptmenu $status /stderr
poweroff -f
"""


def build_initramfs(work, args):
    root = lay_out_root(work, args)
    return pack_initramfs(root, work, args.cpio,
                          fill(INIT_SCRIPT, {"MARK_BEGIN": MARK_BEGIN, "MARK_END": MARK_END}))


def transfer_counts(program):
    """Counts the accesses of the two transfers in the program's accesses:
    between the control write of "7" and the data write of "0" there is
    Receive_In, ending with its last status read, and then Send_Out."""
    start = 1 + next(i for i, a in enumerate(program) if i > 1 and a[0] == "write" and a[1] == CONTROL)
    stop = next(i for i, a in enumerate(program) if i > start and a[:2] == ("write", DATA)
                and a[2] == 0x00)
    middle = program[start:stop]
    last_read = max(i for i, a in enumerate(middle) if a[0] == "read")
    receive, send = middle[:last_read + 1], middle[last_read + 1:]

    def count(part):
        return (len(part), sum(a[0] == "write" for a in part), sum(a[0] == "read" for a in part),
                sorted({NAMES.get(a[1], str(a[1])) for a in part}))
    return count(receive), count(send)


def check(mode, console, trace, problems, notes):
    if "@@MODULES-FAILED@@" in console:
        problems.append("insmod of the parport modules failed in the guest")
    ports = re.search(r"@@PORTS ([^@]*)@@", console)
    nodes = ports.group(1).split() if ports else []
    parport = re.search(r"@@PARPORT (\S+) base=(\d+)\s*\d* irq=(\S+)@@", console)
    if mode == "ppdev":
        if not parport or int(parport.group(2)) != 0x378:
            problems.append("the guest kernel lists no parallel port at 0x378")
            return
        irq = parport.group(3)
        notes.append(f"guest: {parport.group(1)} at 0x378, irq {irq}, "
                     f"/dev nodes: {' '.join(nodes) or 'none'}")
        if parport.group(1) not in nodes:
            problems.append(f"ppdev loaded but no /dev/{parport.group(1)}")
    else:
        # No parport driver: the firmware's declaration is all there is.
        pnp = re.search(r"@@PNP (\S+) (PNP040[01]) io 0x378-0x37f\s*@@", console)
        claims = re.search(r"@@IOPORTS-0378 ([^@]*)@@", console)
        if parport or nodes:
            problems.append("the direct I/O run has a parport driver loaded")
        if not pnp:
            problems.append("the guest's firmware declares no parallel port at 0x378-0x37f")
        if claims is None or claims.group(1).strip():
            problems.append("/proc/ioports shows a claim near 0x378: "
                            + (claims.group(1) if claims else "not reported"))
        if pnp:
            notes.append(f"guest: no parport module; firmware declares {pnp.group(1)} "
                         f"{pnp.group(2)} io 0x378-0x37f; /proc/ioports claims nothing there")

    # lptmenu's exit status and standard error.
    status = result(console, "lptmenu")
    if status is None:
        problems.append("the guest reported no exit status for lptmenu; console:\n" + console[-3000:])
    elif status != 0:
        problems.append(f"lptmenu exited with status {status}")
    stderr = tagged(console, "STDERR", "lptmenu")
    if stderr is not None and stderr.strip():
        problems.append("lptmenu wrote to standard error:\n" + stderr.strip())

    # The screen.
    screen_text = between(console, "@@SCREEN-BEGIN@@\r\n", "@@SCREEN-END@@")
    if screen_text is None:
        problems.append("no lptmenu output on the console")
    else:
        screen = Screen()
        screen.feed(screen_text)
        seen = screen.snapshots + [screen.rows()]
        wanted = expected_screens()
        if len(screen.snapshots) != len(SESSION):
            problems.append(f"the cursor went to the prompt {len(screen.snapshots)} times, "
                            f"expected {len(SESSION)} (one per selection)")
        if len(seen) != len(wanted):
            wanted, seen = wanted[-1:], seen[-1:]  # the final screen still tells
        for (label, rows), got in zip(wanted, seen):
            bad = [r for r in range(ROWS) if rows[r] != got[r]]
            if bad:
                problems.append(f"screen {label}: " + "; ".join(
                    f"row {r + 1} {got[r]!r}, expected {rows[r]!r}" for r in bad))
                break

    # The port accesses between the markers.
    accesses = window(trace, MARK_BEGIN, MARK_END, problems,
                      f"around lptmenu ({len(trace)} accesses in the trace)")
    if accesses is None:
        return
    before = trace[:trace.index(("write", MARK_OFFSET, MARK_BEGIN))]
    notes.append(f"trace: {len(before)} accesses before lptmenu (firmware, module load), "
                 f"{len(accesses)} while it ran")
    stray = [a for a in accesses if a[1] not in NAMES]
    if stray:
        problems.append(f"accesses outside 0x378-0x37A while lptmenu ran: {stray[:5]}")

    # With ppdev, the kernel writes the control register on PPCLAIM (it
    # restores the state saved when parport_pc set the port up, and sets
    # interrupt enable when the port has an interrupt): that saved value with
    # interrupt enable added, which leaves auto-feed inactive, "supply
    # enabled" to the board. The backend's first access follows at once, the
    # control write 02 (supply disabled), then the kernel's write when the
    # data lines are set to forward, which keeps that value; all before the
    # program's first access (data 00). The kernel also keeps interrupt
    # enable (bit 4, no pin) in every control write it makes for the program.
    ien = interrupt_enable(console) if mode == "ppdev" else 0
    kernel, program = [], accesses
    if mode == "ppdev":
        saved = next((a[2] for a in reversed(before) if a[:2] == ("write", CONTROL)), None)
        kernel, program = split_claim(accesses)
        if not kernel:
            problems.append("no control write from PPCLAIM: lptmenu did not claim the port "
                            "through ppdev")
        claim = [a[2] for a in kernel[:-2]]
        set_up = [a[2] for a in kernel[-2:]]
        if saved is None or not claim or any(v != saved | ien for v in claim):
            problems.append("unexpected control writes " + " ".join(f"{v:02X}" for v in claim)
                            + f" on the claim (the kernel's claim writes {(saved or 0) | ien:02X})")
        if set_up != [0x02 | ien] * 2:
            problems.append("after the claim, control writes " + " ".join(f"{v:02X}" for v in set_up)
                            + f", not the backend's {0x02 | ien:02X} (supply disabled) kept by "
                            "the kernel's direction write")
        notes.append(f"skipped {len(kernel)} control write(s) before the program's start-up: "
                     f"the kernel's claim, the backend's supply off, the kernel's direction: "
                     + " ".join(f"{a[2]:02X}" for a in kernel)
                     + f" (control value left at module load: {saved if saved is not None else 0:02X},"
                     f" interrupt enable {ien:02X})")
    expected = expected_accesses(ien)
    before_count = len(problems)
    compare_accesses(expected, program, problems)
    if len(problems) == before_count:
        notes.append(f"all {len(program)} accesses of lptmenu as expected "
                     f"({sum(a[0] == 'write' for a in program)} writes, "
                     f"{sum(a[0] == 'read' for a in program)} reads)")
    reads = [a[2] for a in program if a[0] == "read"]
    notes.append("status reads gave " + " ".join(f"{v:02X}" for v in reads)
                 + " (QEMU's port never sets bit 5, so the byte read is 0)")

    # Accesses per transfer, counted in the trace.
    try:
        (rn, rw, rr, rregs), (sn, sw, sr, sregs) = transfer_counts(program)
    except (StopIteration, ValueError):
        problems.append("the two transfers cannot be told apart in the trace")
        return
    notes.append(f"Receive_In: {rn} port accesses ({rw} writes, {rr} reads; "
                 f"registers: {', '.join(rregs)}) from its first access to its last")
    notes.append(f"Send_Out:   {sn} port accesses ({sw} writes, {sr} reads; "
                 f"registers: {', '.join(sregs)}) from its first access to its last")
    if (rn, rw, rr, rregs) != (26, 18, 8, ["data", "status"]) or \
            (sn, sw, sr, sregs) != (26, 26, 0, ["data"]):
        problems.append("the transfers do not make 26 accesses each (Receive_In 18 data "
                        "writes and 8 status reads, Send_Out 26 data writes)")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--mode", choices=("ppdev", "direct-io"), required=True)
    parser.add_argument("--lptmenu", required=True, help="statically linked lptmenu")
    parser.add_argument("--kernel-dir", required=True, help="folder made by prepare-kernel")
    parser.add_argument("--work", help="folder for the initramfs, console and trace "
                                       "(kept; a temporary one by default)")
    add_tool_options(parser, timeout=240)
    args = parser.parse_args()

    missing = missing_tool(args)
    if missing:
        return unavailable(missing)
    if not_static([args.lptmenu], "run_guest"):
        return 1

    work = args.work or tempfile.mkdtemp(prefix="lptmenu-qemu-")
    os.makedirs(work, exist_ok=True)
    problems, notes = [], []
    try:
        image = build_initramfs(work, args)
        console, trace, elapsed = boot(work, args, args.mode, image)
        notes.append(f"guest run took {elapsed:.1f} s")
        check(args.mode, console, trace, problems, notes)
    except Failure as failure:
        problems.append(str(failure))
    finally:
        if not args.work:
            shutil.rmtree(work, ignore_errors=True)

    return report(f"lptmenu under QEMU, {args.mode}", notes, problems,
                  f"console and trace kept in {work}" if args.work else None)


if __name__ == "__main__":
    sys.exit(main())
