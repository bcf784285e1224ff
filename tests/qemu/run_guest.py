#!/usr/bin/env python3
"""Runs lptmenu on Debian's kernel inside QEMU and checks what it did.

The guest is QEMU's `pc` machine, whose ISA parallel port sits at 0x378. An
initramfs holds a static busybox, the kernel's parport, parport_pc and ppdev
modules and a statically linked lptmenu. The guest's init loads the modules,
runs lptmenu with a fixed session on standard input and its standard output
on the serial console, and powers off. Afterwards this script checks

  * every access to the port's registers (data 0x378, status 0x379, control
    0x37A) between two markers, from QEMU's own trace of its parallel port,
    against the sequence written out below: order, register, value;
  * the screen, replayed from the console output, at every prompt and at the
    end;
  * lptmenu's exit status (0) and its standard error (empty).

Mode "ppdev" loads parport, parport_pc and ppdev, so lptmenu finds
/dev/parport0 and works through the kernel. Mode "direct-io" loads no parport
module at all: the kernel knows no port and nothing claims 0x378, but the
firmware still declares it (Plug and Play PNP0400, io 0x378-0x37f), so
lptmenu (root in the guest) takes the port lock and uses ioperm and
outb/inb.

Markers: the guest's init writes one byte to 0x37F (offset 7 of the port,
an EPP register that QEMU's emulation traces and otherwise ignores) with
/dev/port right before lptmenu starts and right after it exits. Only the
accesses between the two markers are compared; those before them belong to
the firmware and to parport_pc's probing at module load.

Exit status: 0 pass, 1 fail, 77 skipped (QEMU, busybox or the kernel not
there, outside CI; with CI=true that is a failure instead).
"""

import argparse
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import time

SKIP = 77

# The session typed at the prompt, one selection a line.
SESSION = ["1", "7", "4", "5", "0", "8", "9"]

DATA, STATUS, CONTROL = 0, 1, 2  # register offsets from 0x378
NAMES = {DATA: "data", STATUS: "status", CONTROL: "control"}

MARK_OFFSET = 7
MARK_BEGIN = 0xB1
MARK_END = 0xE1


def W(register, value):
    return ("write", register, value)


def R():
    return ("read", STATUS, None)


# Every access lptmenu makes for SESSION, in order. Control values are the
# program's own; under ppdev the kernel adds its interrupt-enable bit (see
# expected_accesses). Data values follow from PortData: 0 at start, FF after
# "1"; clock is bit 0, chip select bit 1, data-out bit 2.
STARTUP = [W(DATA, 0x00), W(CONTROL, 0x02)]
POWER_UP = [W(DATA, 0xFF)]  # "1"
SUPPLY_ON = [W(CONTROL, 0x00)]  # "7"
RECEIVE_IN = (  # "4", PortData FF
    # Frame start: clock low, chip select low, clock high, chip select high;
    # then bit 7 is read with no further clock edge.
    [W(DATA, 0xFE), W(DATA, 0xFC), W(DATA, 0xFD), W(DATA, 0xFF), R()]
    # Bits 6 to 0: one clock pulse (low, high) before each read.
    + [W(DATA, 0xFE), W(DATA, 0xFF), R()] * 7
)
SEND_OUT = (  # "5", the byte 0, PortData FF
    # Chip-select pulse.
    [W(DATA, 0xFD), W(DATA, 0xFF)]
    # Bits 7 to 0, all 0: data low, clock low, clock high.
    + [W(DATA, 0xFB), W(DATA, 0xFA), W(DATA, 0xFB)] * 8
)
POWER_DOWN = [W(DATA, 0x00)]  # "0"
SUPPLY_OFF = [W(CONTROL, 0x02)]  # "8"
EXIT = [W(CONTROL, 0x02), W(DATA, 0x00)]  # "9": supply off, port down


def with_ien(sequence, ien):
    """The accesses of sequence with ien (the kernel's interrupt-enable bit,
    or 0) ORed into the control writes."""
    return [(kind, reg, value | ien if reg == CONTROL else value) for kind, reg, value in sequence]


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


# The start of every guest's init: busybox's commands, the kernel's file
# systems, the folder of lptmenu's port lock, the kernel's messages kept off
# the console, and the shell functions the cases are written with.
PRELUDE = r"""#!/bin/busybox sh
/bin/busybox --install -s /bin
mount -t proc proc /proc
mount -t sysfs sysfs /sys
mount -t devtmpfs devtmpfs /dev
mkdir -p /run/lock
dmesg -n 1
# mark VALUE: one byte to 0x37F, a marker in QEMU's trace of the port.
mark() { printf "\\$(printf %o "$1")" | dd of=/dev/port bs=1 seek=$((0x37F)) count=1 2>/dev/null; }
# wait_for TEXT FILE: until FILE holds TEXT, for at most about 30 s.
wait_for() {
  n=0
  until grep -q "$1" "$2" 2>/dev/null || [ $n -ge 300 ]; do
    sleep 0.1
    n=$((n + 1))
  done
}
# stderr_of NAME FILE: FILE on the console between @@STDERR-BEGIN NAME@@ and
# @@STDERR-END NAME@@, each on its own line.
stderr_of() {
  echo "@@STDERR-BEGIN $1@@"
  cat "$2"
  echo "@@STDERR-END $1@@"
}
# report NAME STATUS [FILE]: a run's exit status as @@RESULT NAME STATUS@@,
# then its standard error, the file FILE (by default /stderr.NAME).
report() {
  echo "@@RESULT $1 $2@@"
  stderr_of "$1" "${3:-/stderr.$1}"
}
# load_modules NAME...: insmod /lib/modules/NAME.ko for each in turn; fails
# at the first that fails.
load_modules() {
  for m in "$@"; do
    insmod /lib/modules/$m.ko || return 1
  done
}
# list_parports: each port of the kernel's parport driver as
# @@PARPORT NAME base=BASE irq=IRQ@@.
list_parports() {
  for p in /proc/sys/dev/parport/parport*; do
    [ -e $p/base-addr ] &&
      echo "@@PARPORT ${p##*/} base=$(cat $p/base-addr | tr '\t' ' ') irq=$(cat $p/irq)@@"
  done
}
"""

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


def fill(text, values):
    """text with each @NAME@ replaced by values[NAME], a pair of markers as
    "BEGIN END"; no placeholder may be left."""
    for name, value in values.items():
        text = text.replace(f"@{name}@", " ".join(map(str, value)) if isinstance(value, tuple)
                            else str(value))
    assert not re.search(r"(?<!@)@[A-Z_]+@(?!@)", text), "a placeholder is left in the init script"
    return text


def case_marks(cases):
    """Each case's pair of markers by its placeholder: "no-files" -> NO_FILES."""
    return {name.upper().replace("-", "_"): case["marks"] for name, case in cases.items()}


def is_static_elf(path):
    """True for an ELF executable without a program interpreter."""
    with open(path, "rb") as f:
        head = f.read(64)
        if head[:4] != b"\x7fELF" or head[4] != 2:
            return False
        phoff, = struct.unpack_from("<Q", head, 32)
        phentsize, phnum = struct.unpack_from("<HH", head, 54)
        for n in range(phnum):
            f.seek(phoff + n * phentsize)
            p_type, = struct.unpack("<I", f.read(4))
            if p_type == 3:  # PT_INTERP
                return False
    return True


PARPORT_MODULES = ("parport", "parport_pc", "ppdev")


def lay_out_root(work, args, extra_dirs=(), modules=PARPORT_MODULES):
    """The guest's root folder: busybox, lptmenu, the kernel modules (by
    default the three of the parallel port) and the operator's session;
    returns its path."""
    root = os.path.join(work, "root")
    shutil.rmtree(root, ignore_errors=True)
    for d in ("bin", "dev", "proc", "sys", "lib/modules") + tuple(extra_dirs):
        os.makedirs(os.path.join(root, d))
    shutil.copy(args.busybox, os.path.join(root, "bin", "busybox"))
    shutil.copy(args.lptmenu, os.path.join(root, "lptmenu"))
    for m in modules:
        shutil.copy(os.path.join(args.kernel_dir, "modules", m + ".ko"),
                    os.path.join(root, "lib", "modules"))
    with open(os.path.join(root, "session"), "w") as f:
        f.write("".join(s + "\n" for s in SESSION))
    return root


def pack_initramfs(root, work, cpio, init_text):
    """Adds the init script to root and packs it as a newc cpio image."""
    init = os.path.join(root, "init")
    with open(init, "w") as f:
        f.write(init_text)
    os.chmod(init, 0o755)
    names = subprocess.run(["find", "."], cwd=root, check=True, capture_output=True).stdout
    image = os.path.join(work, "initramfs.cpio")
    with open(image, "wb") as out:
        subprocess.run([cpio, "-o", "-H", "newc", "--quiet"], cwd=root, input=names,
                       stdout=out, check=True)
    return image


def build_initramfs(work, args):
    root = lay_out_root(work, args)
    return pack_initramfs(root, work, args.cpio,
                          fill(INIT_SCRIPT, {"MARK_BEGIN": MARK_BEGIN, "MARK_END": MARK_END}))


TRACE_LINE = re.compile(r"parallel_ioport_(read|write) \w+ \[\w+\] addr 0x([0-9a-f]+) val 0x([0-9a-f]+)")


def read_trace(path):
    accesses = []
    with open(path, errors="replace") as f:
        for line in f:
            match = TRACE_LINE.search(line)
            if match:
                accesses.append((match.group(1), int(match.group(2), 16), int(match.group(3), 16)))
    return accesses


def boot(work, args, mode, image, machine="pc", extra=(),
         events_traced=("parallel_ioport_write", "parallel_ioport_read"), read=True,
         parallel="null"):
    """Boots the guest once. machine and extra add to QEMU's command line,
    parallel is the back end of its parallel port ("none": no port at all);
    events_traced are the trace events logged to trace.log. Returns the
    console text, the parallel port's accesses from the trace (when read)
    and the run's length in seconds."""
    console = os.path.join(work, "console.log")
    trace = os.path.join(work, "trace.log")
    events = os.path.join(work, "trace-events")
    for path in (console, trace):
        if os.path.exists(path):
            os.remove(path)
    with open(events, "w") as f:
        f.write("".join(e + "\n" for e in events_traced))
    command = [
        args.qemu, "-machine", machine, "-accel", "tcg", "-m", "256",
        "-nodefaults", "-no-user-config", "-display", "none", "-monitor", "none",
        "-no-reboot", "-serial", "file:" + console, "-parallel", parallel,
        "-kernel", os.path.join(args.kernel_dir, "vmlinuz"), "-initrd", image,
        "-append", "console=ttyS0 quiet panic=-1 lptmenu_mode=" + mode,
        "-trace", "events=" + events, "-D", trace,
    ] + list(extra)
    started = time.monotonic()
    try:
        result = subprocess.run(command, capture_output=True, text=True, timeout=args.timeout)
    except subprocess.TimeoutExpired:
        raise Failure(f"the guest did not power off within {args.timeout} s; console so far:\n"
                      + tail(console))
    elapsed = time.monotonic() - started
    if result.returncode != 0:
        raise Failure(f"qemu exited with {result.returncode}: {result.stderr.strip()}")
    if not os.path.exists(trace):
        raise Failure("qemu wrote no trace log (is the trace event parallel_ioport_write "
                      "built into this QEMU?)")
    return read_console(console), read_trace(trace) if read else None, elapsed


def read_console(path):
    with open(path, "rb") as f:
        return f.read().decode("utf-8", errors="replace")


class Failure(Exception):
    pass


def tail(path, lines=40):
    try:
        with open(path, "rb") as f:
            return "\n".join(f.read().decode("utf-8", "replace").splitlines()[-lines:])
    except OSError:
        return "(no console output)"


def between(text, begin, end):
    start = text.find(begin)
    stop = text.find(end, start + len(begin)) if start >= 0 else -1
    if start < 0 or stop < 0:
        return None
    return text[start + len(begin):stop]


def tagged(console, tag, name):
    """The console text between @@TAG-BEGIN name@@ and @@TAG-END name@@, each
    marker on its own line, with CR LF made LF; None when not there."""
    text = between(console, f"@@{tag}-BEGIN {name}@@\r\n", f"@@{tag}-END {name}@@")
    return None if text is None else text.replace("\r\n", "\n")


def result(console, name):
    """The exit status the guest reported as @@RESULT name STATUS@@, or None."""
    found = re.search(rf"@@RESULT {re.escape(name)} (\d+)@@", console)
    return int(found.group(1)) if found else None


def interrupt_enable(console):
    """The bit (bit 4, no pin) the kernel ORs into each control write it
    makes for a program through ppdev when parport0, as the guest listed it,
    has an interrupt; 0 when it has none."""
    irq = re.search(r"@@PARPORT parport0 base=\S+\s*\S* irq=(\S+)@@", console)
    return 0x10 if irq and irq.group(1) not in ("none", "-1") else 0


def window(trace, begin, end, problems, what=""):
    """The accesses between the markers begin and end, or None (and a
    problem) when the markers are not in the trace once each and in order."""
    marks = [(i, a[2]) for i, a in enumerate(trace) if a[0] == "write" and a[1] == MARK_OFFSET]
    at_begin = [i for i, v in marks if v == begin]
    at_end = [i for i, v in marks if v == end]
    if len(at_begin) != 1 or len(at_end) != 1 or at_begin[0] > at_end[0]:
        problems.append(f"the markers {begin:02X} and {end:02X}" + (f" {what}" if what else "")
                        + " are not in the trace once each and in order")
        return None
    return trace[at_begin[0] + 1:at_end[0]]


def split_claim(accesses):
    """(kernel, program) of the accesses of a run through ppdev: the kernel
    writes the control register on PPCLAIM and again when it sets the data
    lines forward, before the program's first access (a data write)."""
    n = 0
    while n < len(accesses) and accesses[n][:2] == ("write", CONTROL):
        n += 1
    return accesses[:n], accesses[n:]


def describe(access):
    kind, reg, value = access
    name = NAMES.get(reg, f"offset {reg}")
    if kind == "read":
        return f"read  {name}" + (f" -> {value:02X}" if value is not None else "")
    return f"write {name} {value:02X}"


def compare_accesses(expected, actual, problems):
    """Records the first difference, with the accesses around it."""
    def same(e, a):
        return e[0] == a[0] and e[1] == a[1] and (e[2] is None or e[2] == a[2])

    for i in range(max(len(expected), len(actual))):
        e = expected[i] if i < len(expected) else None
        a = actual[i] if i < len(actual) else None
        if e is None or a is None or not same(e, a):
            lines = [f"port accesses differ at #{i + 1} of {len(actual)} "
                     f"(expected {len(expected)}):"]
            for j in range(max(0, i - 4), min(max(len(expected), len(actual)), i + 6)):
                ej = describe(expected[j]) if j < len(expected) else "(nothing)"
                aj = describe(actual[j]) if j < len(actual) else "(nothing)"
                flag = "  " if j < i else ">>"
                lines.append(f"  {flag} #{j + 1:3}  expected {ej:22} got {aj}")
            problems.append("\n".join(lines))
            return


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
    # interrupt enable when the port has an interrupt) and again when the
    # data lines are set to forward; these come before the program's first
    # access (data 00). Each must be that saved value with interrupt enable
    # added: they change no line. The kernel also keeps interrupt enable
    # (bit 4, no pin) in every control write it makes for the program.
    ien = interrupt_enable(console) if mode == "ppdev" else 0
    kernel, program = [], accesses
    if mode == "ppdev":
        saved = next((a[2] for a in reversed(before) if a[:2] == ("write", CONTROL)), None)
        kernel, program = split_claim(accesses)
        if not kernel:
            problems.append("no control write from PPCLAIM: lptmenu did not claim the port "
                            "through ppdev")
        for a in kernel:
            if saved is None or a[2] != saved | ien:
                problems.append(f"unexpected control write {a[2]:02X} before the first data "
                                f"write (the kernel's claim writes {(saved or 0) | ien:02X})")
                break
        notes.append(f"skipped {len(kernel)} control write(s) the kernel made on claiming the "
                     f"port and setting its direction: "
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


def unavailable(message):
    print(f"run_guest: {message}", file=sys.stderr)
    if os.environ.get("CI") == "true":
        print("run_guest: CI=true, so this is a failure", file=sys.stderr)
        return 1
    print("run_guest: skipped", file=sys.stderr)
    return SKIP


def missing_tool(args, modules=PARPORT_MODULES):
    """What this machine lacks for a boot (QEMU, a static busybox, cpio, the
    kernel and the modules named), as a message; None when all is there.
    Sets args.qemu, args.busybox and args.cpio to the programs found."""
    for name in ("qemu", "busybox", "cpio"):
        found = shutil.which(getattr(args, name))
        if not found:
            return (f"{getattr(args, name)} not found (Debian packages qemu-system-x86, "
                    "busybox-static, cpio)")
        setattr(args, name, found)
    if not is_static_elf(args.busybox):
        return f"{args.busybox} is not statically linked (install busybox-static)"
    for path in ["vmlinuz"] + [f"modules/{m}.ko" for m in modules]:
        if not os.path.isfile(os.path.join(args.kernel_dir, path)):
            return f"no {path} in {args.kernel_dir} (run tests/qemu/prepare-kernel)"
    return None


def not_static(programs, who):
    """True, said on standard error, when one of the programs the guest runs
    is not a static executable (the initramfs has no shared libraries)."""
    for program in programs:
        if not is_static_elf(program):
            print(f"{who}: {program} is not a static executable", file=sys.stderr)
            return True
    return False


def ready_boot(args, who, programs, outputs=("console.log", "trace.log"),
               modules=PARPORT_MODULES):
    """For a boot whose cases are checked by later runs: empties args.work
    of an earlier boot's outputs and checks the tools. Returns None to go
    on, else the exit status: a missing tool skips (recorded in
    work/skipped, so that every case skips too; under CI it fails), a
    program that is not static fails."""
    os.makedirs(args.work, exist_ok=True)
    for name in tuple(outputs) + ("skipped",):
        if os.path.exists(os.path.join(args.work, name)):
            os.remove(os.path.join(args.work, name))
    missing = missing_tool(args, modules)
    if missing:
        status = unavailable(missing)
        if status == SKIP:
            with open(os.path.join(args.work, "skipped"), "w") as f:
                f.write(missing + "\n")
        return status
    return 1 if not_static(programs, who) else None


def boot_outputs(work, who, names=("console.log", "trace.log")):
    """For a case: (status, paths of the boot's outputs by name). status is
    None to go on, SKIP when the boot was skipped, 1 when an output is
    missing (the boot did not run or failed)."""
    skipped = os.path.join(work, "skipped")
    if os.path.exists(skipped):
        with open(skipped) as f:
            print(f"{who}: the boot was skipped: {f.read().strip()}", file=sys.stderr)
        return SKIP, None
    paths = {name: os.path.join(work, name) for name in names}
    missing = [name for name, path in paths.items() if not os.path.exists(path)]
    if missing:
        print(f"{who}: no {', '.join(missing)} in {work}: the boot did not run or failed",
              file=sys.stderr)
        return 1, None
    return None, paths


def case_outputs(work, who, names=("console.log", "trace.log")):
    """For a case: (status, console text, paths of the boot's outputs by
    name), status as boot_outputs gives it."""
    status, paths = boot_outputs(work, who, names)
    if status is not None:
        return status, None, None
    return None, read_console(paths["console.log"]), paths


def boot_once(args, who, title, mode, build, programs, outputs=("console.log", "trace.log"),
              modules=PARPORT_MODULES, modules_failed="the parport modules",
              kept="console and trace", check_console=None, **options):
    """Boots the guest once for a set of cases, keeping its outputs in
    args.work: readies the boot (see ready_boot), builds the initramfs with
    build(work, args), boots (options as for boot) and checks that the guest
    got through all cases (its init echoes @@DONE@@) and loaded its modules
    (else @@MODULES-FAILED@@); check_console(console, problems) adds checks.
    Returns the exit status."""
    status = ready_boot(args, who, programs, outputs, modules)
    if status is not None:
        return status

    problems = []
    try:
        image = build(args.work, args)
        console, _, elapsed = boot(args.work, args, mode, image, read=False, **options)
        print(f"{title}: the guest ran {elapsed:.1f} s")
        if "@@DONE@@" not in console:
            problems.append("the guest did not get through all cases; console:\n"
                            + console[-3000:])
        if "@@MODULES-FAILED@@" in console:
            problems.append(f"insmod of {modules_failed} failed in the guest")
        if check_console:
            check_console(console, problems)
    except Failure as failure:
        problems.append(str(failure))
    return report(None, [], problems, f"{kept} kept in {args.work}")


def add_tool_options(parser, timeout):
    """The programs a boot runs on this machine, and its time limit."""
    parser.add_argument("--qemu", default="qemu-system-x86_64")
    parser.add_argument("--busybox", default="busybox")
    parser.add_argument("--cpio", default="cpio")
    parser.add_argument("--timeout", type=int, default=timeout, help="seconds for the boot")


def parse_boot_or_case(doc, cases, work_help, programs, timeout, add_options=None):
    """The command line of a script that boots once (--boot) and checks each
    case from that boot (--case NAME): --work, the guest's programs (option:
    help), the folder of prepare-kernel (those needed with --boot), the tools
    and add_options(parser)'s own. Returns the parsed arguments."""
    parser = argparse.ArgumentParser(description=doc.splitlines()[0])
    step = parser.add_mutually_exclusive_group(required=True)
    step.add_argument("--boot", action="store_true", help="boot the guest once")
    step.add_argument("--case", choices=sorted(cases), help="check one case of the boot")
    parser.add_argument("--work", required=True, help=work_help)
    programs = {**programs, "--kernel-dir": "folder made by prepare-kernel"}
    for option, text in programs.items():
        parser.add_argument(option, help=text + " (--boot)")
    add_tool_options(parser, timeout)
    if add_options:
        add_options(parser)
    args = parser.parse_args()
    needed = list(programs)
    if args.boot and not all(getattr(args, o[2:].replace("-", "_")) for o in needed):
        parser.error(f"--boot needs {', '.join(needed[:-1])} and {needed[-1]}")
    return args


def report(title, notes, problems, kept=None):
    """Prints the outcome of a boot or a case; its exit status."""
    if title:
        print(title + ":")
    for note in notes:
        print("  " + note)
    if problems:
        print(f"FAILED ({len(problems)} problem(s)):")
        for problem in problems:
            print("  - " + problem.replace("\n", "\n    "))
        if kept:
            print("  " + kept)
        return 1
    print("PASSED")
    return 0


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
