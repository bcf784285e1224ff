"""The guest that the QEMU tests boot, and what they share to check a boot.

The guest is QEMU's `pc` machine, whose ISA parallel port sits at 0x378. An
initramfs holds a static busybox, kernel modules (by default parport,
parport_pc and ppdev) and a statically linked lptmenu; its init starts with
PRELUDE, runs the test's cases with their output on the serial console, and
powers off. Afterwards the test reads the console and QEMU's own trace of
its parallel port.

Markers: the guest's init writes one byte to 0x37F (offset 7 of the port,
an EPP register that QEMU's emulation traces and otherwise ignores) with
/dev/port right before lptmenu starts and right after it exits. Only the
accesses between two markers are compared; those before them belong to
the firmware and to parport_pc's probing at module load.

Exit status of a test: 0 pass, 1 fail, 77 skipped (QEMU, busybox or the
kernel not there, outside CI; with CI=true that is a failure instead).
"""

import argparse
import os
import re
import shutil
import struct
import subprocess
import sys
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
# with_ien). Data values follow from PortData: 0 at start, FF after
# "1"; clock is bit 0, chip select bit 1, data-out bit 2.
STARTUP = [W(DATA, 0x00), W(CONTROL, 0x02)]
POWER_UP = [W(DATA, 0xFF)]  # "1"
SUPPLY_ON = [W(CONTROL, 0x00)]  # "7"
ON_ENABLE = STARTUP + POWER_UP + SUPPLY_ON  # start-up, then "1" and "7"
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
# link_pc_speaker: the link udev makes for the PC speaker's event node.
link_pc_speaker() {
  for e in /sys/class/input/event*; do
    if [ "$(cat $e/device/name)" = "PC Speaker" ]; then
      mkdir -p /dev/input/by-path
      ln -s ../${e##*/} /dev/input/by-path/platform-pcspkr-event-spkr
    fi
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
