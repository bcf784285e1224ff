#!/usr/bin/env python3
"""The ways out of a lptmenu session on Debian's kernel inside QEMU.

The guest is the one of run_guest.py. Its init works through these cases,
each run bracketed by its own pair of markers (one byte written to 0x37F,
see run_guest.py):

  crash-direct     no parport module: lptmenu (root) drives the port by
                   direct I/O; "1" and "7", then SIGABRT at the prompt.
  (then parport, parport_pc and ppdev are loaded; the rest run on ppdev)
  closed-stdout    "1 7 4 9" with standard output closed (`>&-`).
  closed-stdin     standard input closed (`<&-`): end of input at once.
  closed-stderr    "1 7 4 9" with standard error closed.
  endless-input    `yes 17 | lptmenu`, then SIGTERM after a second.
  blocked-output   "1" and "7" with standard output a pipe; then its reader
                   stops, the pipe is filled, "1" again (its message cannot
                   be written), and SIGTERM.
  crash-ppdev      "1" and "7", then SIGSEGV at the prompt.

From QEMU's trace of the port, for each case: after the kernel's own
control writes on claiming the port, exactly the program's accesses (so no
printer-mode traffic: no strobe, no screen text on the data lines), the
last control write 02 (supply disabled) and the last data write 00. From
the guest: the exit status (128 + the signal for a stop signal, as the
shell reports a death by a crash signal too) and, for the signals, the time
from the signal to the end, which must be within the exit sequence's 3 s
and a margin.

Two steps, so that CTest can report each case:
  run_ways_out.py --boot --work DIR ...      boots once, keeps the console
                                             and the trace in DIR
  run_ways_out.py --case NAME --work DIR     checks one case from DIR

Exit status: 0 pass, 1 fail, 77 skipped (QEMU, busybox or the kernel not
there outside CI, as for run_guest.py; a case is skipped when its boot was).
"""

import argparse
import os
import re
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import run_guest  # noqa: E402
from run_guest import (CONTROL, DATA, EXIT, MARK_OFFSET, POWER_UP, RECEIVE_IN,  # noqa: E402
                       STARTUP, SUPPLY_ON)

# The exit sequence's tones, and a margin for the guest's slow emulated
# processor and for the shell around the program.
EXIT_BOUND = 3.0 + 2.5

ON_ENABLE = STARTUP + POWER_UP + SUPPLY_ON

# name: markers, exit status, whether the kernel's ppdev claim comes first,
# the program's accesses (None: checked by pattern, see check_endless).
CASES = {
    "crash-direct": {"marks": (0xC1, 0xC2), "status": 128 + 6, "ppdev": False, "timed": True,
                     "accesses": ON_ENABLE + EXIT},
    "closed-stdout": {"marks": (0xC3, 0xC4), "status": 0, "ppdev": True, "timed": False,
                      "accesses": ON_ENABLE + RECEIVE_IN + EXIT},
    "closed-stdin": {"marks": (0xC5, 0xC6), "status": 0, "ppdev": True, "timed": False,
                     "accesses": STARTUP + EXIT},
    "closed-stderr": {"marks": (0xC7, 0xC8), "status": 0, "ppdev": True, "timed": False,
                      "accesses": ON_ENABLE + RECEIVE_IN + EXIT},
    "endless-input": {"marks": (0xC9, 0xCA), "status": 128 + 15, "ppdev": True, "timed": True,
                      "accesses": None},
    "blocked-output": {"marks": (0xCB, 0xCC), "status": 128 + 15, "ppdev": True, "timed": True,
                       "accesses": ON_ENABLE + POWER_UP + EXIT},
    "crash-ppdev": {"marks": (0xCD, 0xCE), "status": 128 + 11, "ppdev": True, "timed": True,
                    "accesses": ON_ENABLE + EXIT},
}

INIT_SCRIPT = r"""#!/bin/busybox sh
/bin/busybox --install -s /bin
mount -t proc proc /proc
mount -t sysfs sysfs /sys
mount -t devtmpfs devtmpfs /dev
mount -t securityfs securityfs /sys/kernel/security
mkdir -p /run/lock
dmesg -n 1
mark() { printf "\\$(printf %o "$1")" | dd of=/dev/port bs=1 seek=$((0x37F)) count=1 2>/dev/null; }
uptime_now() { cut -d' ' -f1 /proc/uptime; }
# result NAME STATUS [SIGNALLED_AT]: what the guest tells about a case.
result() {
  echo "@@RESULT $1 $2@@"
  [ -n "$3" ] && echo "@@TOOK $1 $3 $(uptime_now)@@"
}
# wait_for TEXT FILE: until FILE holds TEXT, bounded.
wait_for() {
  n=0
  until grep -q "$1" "$2" 2>/dev/null || [ $n -ge 300 ]; do
    sleep 0.1
    n=$((n + 1))
  done
}
# signal_at_prompt NAME BEGIN END SIGNAL: lptmenu with its input on a fifo
# gets "1" and "7", then SIGNAL once it has enabled the supply.
signal_at_prompt() {
  rm -f /in /out.$1
  mkfifo /in
  exec 5<>/in
  mark $2
  timeout 60 /lptmenu <&5 >/out.$1 2>/stderr.$1 &
  pid=$!
  echo 1 >&5
  echo 7 >&5
  wait_for "Supply = Enabled" /out.$1
  sleep 1  # the register write follows its message
  at=$(uptime_now)
  kill -$4 $pid
  wait $pid
  status=$?
  mark $3
  exec 5>&-
  result $1 $status $at
}

signal_at_prompt crash-direct @CRASH_DIRECT@ ABRT

insmod /lib/modules/parport.ko && insmod /lib/modules/parport_pc.ko &&
  insmod /lib/modules/ppdev.ko || echo "@@MODULES-FAILED@@"
for p in /proc/sys/dev/parport/parport*; do
  echo "@@PARPORT ${p##*/} base=$(cat $p/base-addr | tr '\t' ' ') irq=$(cat $p/irq)@@"
done

set -- @CLOSED_STDOUT@
mark $1
timeout 60 /lptmenu </session >&- 2>/stderr.closed-stdout
status=$?
mark $2
result closed-stdout $status

set -- @CLOSED_STDIN@
mark $1
timeout 60 /lptmenu <&- >/out.closed-stdin 2>/stderr.closed-stdin
status=$?
mark $2
result closed-stdin $status

set -- @CLOSED_STDERR@
mark $1
timeout 60 /lptmenu </session >/out.closed-stderr 2>&-
status=$?
mark $2
result closed-stderr $status

set -- @ENDLESS_INPUT@
mark $1
yes 17 | timeout 60 /lptmenu >/dev/null 2>/stderr.endless-input &
pid=$!
sleep 1
at=$(uptime_now)
kill -TERM $pid
wait $pid
status=$?
mark $2
result endless-input $status $at

set -- @BLOCKED_OUTPUT@
rm -f /in /out
mkfifo /in /out
exec 5<>/in 6<>/out
cat /out >/seen &
reader=$!
mark $1
timeout 60 /lptmenu <&5 >/out 2>/stderr.blocked-output &
pid=$!
echo 1 >&5
echo 7 >&5
wait_for "Supply = Enabled" /seen
sleep 1
kill -STOP $reader
# Whole pages, so that no text of the program's can join the last one.
timeout 3 dd if=/dev/zero bs=4096 >&6 2>/dev/null
echo 1 >&5
sleep 1  # lptmenu is now held writing the message of "1"
at=$(uptime_now)
kill -TERM $pid
wait $pid
status=$?
mark $2
result blocked-output $status $at
kill -CONT $reader
kill $reader
exec 5>&- 6>&-

signal_at_prompt crash-ppdev @CRASH_PPDEV@ SEGV

for name in crash-direct closed-stdout closed-stdin closed-stderr endless-input blocked-output crash-ppdev; do
  echo "@@STDERR-BEGIN $name@@"
  cat /stderr.$name 2>/dev/null
  echo "@@STDERR-END $name@@"
done
echo "@@DONE@@"
poweroff -f
"""

SESSION_1749 = "1\n7\n4\n9\n"


def init_script():
    text = INIT_SCRIPT
    for name, case in CASES.items():
        text = text.replace("@" + name.upper().replace("-", "_") + "@", "%d %d" % case["marks"])
    assert not re.search(r"(?<!@)@[A-Z_]+@(?!@)", text), "a placeholder is left in the init script"
    return text


def build_initramfs(work, args):
    root = run_guest.lay_out_root(work, args)
    with open(os.path.join(root, "session"), "w") as f:
        f.write(SESSION_1749)
    return run_guest.pack_initramfs(root, work, args.cpio, init_script())


def boot(args):
    """Boots the guest once; keeps console.log and trace.log in args.work."""
    work = args.work
    status = run_guest.ready_boot(args, "run_ways_out", [args.lptmenu])
    if status is not None:
        return status

    problems = []
    try:
        image = build_initramfs(work, args)
        console, _, elapsed = run_guest.boot(work, args, "ways-out", image)
        print(f"lptmenu's ways out under QEMU: the guest ran {elapsed:.1f} s")
        if "@@DONE@@" not in console:
            problems.append("the guest did not get through all cases; console:\n"
                            + console[-3000:])
        if "@@MODULES-FAILED@@" in console:
            problems.append("insmod of the parport modules failed in the guest")
    except run_guest.Failure as failure:
        problems.append(str(failure))
    return run_guest.report(None, [], problems, f"console and trace kept in {work}")


def window(trace, begin, end, problems):
    marks = [(i, a[2]) for i, a in enumerate(trace) if a[0] == "write" and a[1] == MARK_OFFSET]
    at_begin = [i for i, v in marks if v == begin]
    at_end = [i for i, v in marks if v == end]
    if len(at_begin) != 1 or len(at_end) != 1 or at_begin[0] > at_end[0]:
        problems.append(f"the markers {begin:02X} and {end:02X} are not in the trace once each "
                        f"and in order")
        return None
    return trace[at_begin[0] + 1:at_end[0]]


def check_endless(program, ien, problems, notes):
    """Start-up, then "1" and "7" over and over (data FF, control 00), then
    the exit sequence."""
    startup, exit_sequence = STARTUP, EXIT
    middle = program[len(startup):len(program) - len(exit_sequence)]
    if program[:len(startup)] != with_ien(startup, ien) or \
            program[len(program) - len(exit_sequence):] != with_ien(exit_sequence, ien):
        problems.append("the accesses do not start with the start-up and end with the exit "
                        "sequence: " + ", ".join(run_guest.describe(a) for a in program[:4])
                        + " ... " + ", ".join(run_guest.describe(a) for a in program[-4:]))
        return
    selections = with_ien(POWER_UP + SUPPLY_ON, ien)
    stray = [a for a in middle if a not in selections]
    if stray or not middle:
        problems.append(f"between start-up and exit: {len(middle)} accesses, "
                        f"{len(stray)} not those of \"1\" and \"7\": "
                        + ", ".join(run_guest.describe(a) for a in stray[:6]))
        return
    notes.append(f"{len(middle)} accesses of \"1\" and \"7\" between the start-up and the exit "
                 f"sequence, nothing else")


def with_ien(sequence, ien):
    return [(k, r, v | ien if r == CONTROL else v) for k, r, v in sequence]


def check_case(args):
    name = args.case
    work = args.work
    status, paths = run_guest.boot_outputs(work, "run_ways_out", ("console.log", "trace.log"))
    if status is not None:
        return status
    console_path, trace_path = paths["console.log"], paths["trace.log"]
    with open(console_path, "rb") as f:
        console = f.read().decode("utf-8", errors="replace")
    trace = run_guest.read_trace(trace_path)
    case = CASES[name]
    problems, notes = [], []

    found = re.search(rf"@@RESULT {re.escape(name)} (\d+)@@", console)
    status = int(found.group(1)) if found else None
    if status != case["status"]:
        problems.append(f"exit status {status}, expected {case['status']}")
    else:
        notes.append(f"exit status {status}")
    if case["timed"]:
        took = re.search(rf"@@TOOK {re.escape(name)} ([\d.]+) ([\d.]+)@@", console)
        if not took:
            problems.append("the guest reported no time for the signal")
        else:
            seconds = float(took.group(2)) - float(took.group(1))
            (problems if seconds >= EXIT_BOUND else notes).append(
                f"ended {seconds:.2f} s after the signal (bound {EXIT_BOUND} s)")
    stderr = run_guest.between(console, f"@@STDERR-BEGIN {name}@@\r\n", f"@@STDERR-END {name}@@")
    if stderr and stderr.strip():
        problems.append("standard error:\n" + stderr.strip())

    ien = 0
    if case["ppdev"]:
        irq = re.search(r"@@PARPORT parport0 base=\S+\s*\S* irq=(\S+)@@", console)
        ien = 0x10 if irq and irq.group(1) not in ("none", "-1") else 0
    accesses = window(trace, *case["marks"], problems)
    if accesses is not None:
        # The kernel's control writes on claiming the port and setting its
        # direction come before the program's first access, a data write.
        kernel = 0
        while case["ppdev"] and kernel < len(accesses) and accesses[kernel][:2] == ("write",
                                                                                    CONTROL):
            kernel += 1
        program = accesses[kernel:]
        if case["ppdev"] and not kernel:
            problems.append("no control write from PPCLAIM: lptmenu did not claim the port "
                            "through ppdev")
        stray = [a for a in program if a[1] not in (DATA, CONTROL) and a[0] == "write"]
        if stray:
            problems.append(f"writes to other registers: {stray[:5]}")
        writes = [a for a in program if a[0] == "write"]
        last_control = next((a[2] for a in reversed(writes) if a[1] == CONTROL), None)
        last_data = next((a[2] for a in reversed(writes) if a[1] == DATA), None)
        if last_control != 0x02 | ien or last_data != 0x00:
            problems.append(f"last control write {last_control}, last data write {last_data}: "
                            f"the board is not left safe")
        else:
            notes.append(f"last control write {last_control:02X}, last data write 00")
        if case["accesses"] is None:
            check_endless(program, ien, problems, notes)
        else:
            before = len(problems)
            run_guest.compare_accesses(with_ien(case["accesses"], ien), program, problems)
            if len(problems) == before:
                notes.append(f"all {len(program)} accesses of lptmenu as expected"
                             + (f", after {kernel} control write(s) of the kernel's claim"
                                if kernel else ""))

    return run_guest.report(f"lptmenu under QEMU, way out {name}", notes, problems,
                            f"console and trace kept in {work}")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--boot", action="store_true", help="boot the guest once")
    parser.add_argument("--case", choices=sorted(CASES), help="check one case")
    parser.add_argument("--lptmenu", help="statically linked lptmenu (--boot)")
    parser.add_argument("--kernel-dir", help="folder made by prepare-kernel (--boot)")
    parser.add_argument("--work", required=True, help="folder for the boot's files")
    parser.add_argument("--qemu", default="qemu-system-x86_64")
    parser.add_argument("--busybox", default="busybox")
    parser.add_argument("--cpio", default="cpio")
    parser.add_argument("--timeout", type=int, default=150, help="seconds for the boot")
    args = parser.parse_args()
    if args.boot == bool(args.case):
        parser.error("give either --boot or --case")
    if args.boot:
        if not args.lptmenu or not args.kernel_dir:
            parser.error("--boot needs --lptmenu and --kernel-dir")
        return boot(args)
    return check_case(args)


if __name__ == "__main__":
    sys.exit(main())
