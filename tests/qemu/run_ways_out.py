#!/usr/bin/env python3
"""The ways out of a lptmenu session on Debian's kernel inside QEMU.

The guest is the one of guest.py. Its init works through these cases,
each run bracketed by its own pair of markers (one byte written to 0x37F,
see guest.py):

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
the guest: the exit status (128 + the signal for an end request, as the
shell reports a death by a crash signal too) and, for the signals, the time
from the signal to the end, which must be within the exit sequence's 3 s
and a margin.

Two steps, so that CTest can report each case:
  run_ways_out.py --boot --work DIR ...      boots once, keeps the console
                                             and the trace in DIR
  run_ways_out.py --case NAME --work DIR     checks one case from DIR

Exit status: 0 pass, 1 fail, 77 skipped (QEMU, busybox or the kernel not
there outside CI, as for guest.py; a case is skipped when its boot was).
"""

import os
import re
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import guest  # noqa: E402
from guest import (CONTROL, DATA, EXIT, ON_ENABLE, POWER_UP, RECEIVE_IN, STARTUP,  # noqa: E402
                   SUPPLY_ON, interrupt_enable, result, split_claim, tagged, window,
                   with_ien)

# The exit sequence's tones, and a margin for the guest's slow emulated
# processor and for the shell around the program.
EXIT_BOUND = 3.0 + 2.5


# name: markers, exit status (above 128 for the cases that end on a signal,
# whose time from the signal to the end the guest reports), whether the
# kernel's ppdev claim comes first, the program's accesses (None: checked by
# pattern, see check_endless).
CASES = {
    "crash-direct": {"marks": (0xC1, 0xC2), "status": 128 + 6, "ppdev": False,
                     "accesses": ON_ENABLE + EXIT},
    "closed-stdout": {"marks": (0xC3, 0xC4), "status": 0, "ppdev": True,
                      "accesses": ON_ENABLE + RECEIVE_IN + EXIT},
    "closed-stdin": {"marks": (0xC5, 0xC6), "status": 0, "ppdev": True,
                     "accesses": STARTUP + EXIT},
    "closed-stderr": {"marks": (0xC7, 0xC8), "status": 0, "ppdev": True,
                      "accesses": ON_ENABLE + RECEIVE_IN + EXIT},
    "endless-input": {"marks": (0xC9, 0xCA), "status": 128 + 15, "ppdev": True,
                      "accesses": None},
    "blocked-output": {"marks": (0xCB, 0xCC), "status": 128 + 15, "ppdev": True,
                       "accesses": ON_ENABLE + POWER_UP + EXIT},
    "crash-ppdev": {"marks": (0xCD, 0xCE), "status": 128 + 11, "ppdev": True,
                    "accesses": ON_ENABLE + EXIT},
}

INIT_SCRIPT = guest.PRELUDE + r"""uptime_now() { cut -d' ' -f1 /proc/uptime; }
# result NAME STATUS [SIGNALLED_AT]: what the guest tells about a case.
result() {
  echo "@@RESULT $1 $2@@"
  [ -n "$3" ] && echo "@@TOOK $1 $3 $(uptime_now)@@"
}
# signal_and_wait NAME PID SIGNAL END: SIGNAL to PID, then, once it has
# ended, the marker END and the case's result with the time of the signal.
signal_and_wait() {
  at=$(uptime_now)
  kill -$3 $2
  wait $2
  status=$?
  mark $4
  result $1 $status $at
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
  signal_and_wait $1 $pid $4 $3
  exec 5>&-
}

signal_at_prompt crash-direct @CRASH_DIRECT@ ABRT

load_modules parport parport_pc ppdev || echo "@@MODULES-FAILED@@"
list_parports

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
signal_and_wait endless-input $pid TERM $2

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
signal_and_wait blocked-output $pid TERM $2
kill -CONT $reader
kill $reader
exec 5>&- 6>&-

signal_at_prompt crash-ppdev @CRASH_PPDEV@ SEGV

# closed-stderr has no standard error file.
for name in crash-direct closed-stdout closed-stdin closed-stderr endless-input blocked-output crash-ppdev; do
  stderr_of $name /stderr.$name 2>/dev/null
done
echo "@@DONE@@"
poweroff -f
"""

SESSION_1749 = "1\n7\n4\n9\n"


def init_script():
    return guest.fill(INIT_SCRIPT, guest.case_marks(CASES))


def build_initramfs(work, args):
    root = guest.lay_out_root(work, args)
    with open(os.path.join(root, "session"), "w") as f:
        f.write(SESSION_1749)
    return guest.pack_initramfs(root, work, args.cpio, init_script())


def boot(args):
    """Boots the guest once; keeps console.log and trace.log in args.work."""
    return guest.boot_once(args, "run_ways_out", "lptmenu's ways out under QEMU", "ways-out",
                               build_initramfs, [args.lptmenu])


def check_endless(program, ien, problems, notes):
    """Start-up, then "1" and "7" over and over (data FF, control 00), then
    the exit sequence."""
    startup, exit_sequence = STARTUP, EXIT
    middle = program[len(startup):len(program) - len(exit_sequence)]
    if program[:len(startup)] != with_ien(startup, ien) or \
            program[len(program) - len(exit_sequence):] != with_ien(exit_sequence, ien):
        problems.append("the accesses do not start with the start-up and end with the exit "
                        "sequence: " + ", ".join(guest.describe(a) for a in program[:4])
                        + " ... " + ", ".join(guest.describe(a) for a in program[-4:]))
        return
    selections = with_ien(POWER_UP + SUPPLY_ON, ien)
    stray = [a for a in middle if a not in selections]
    if stray or not middle:
        problems.append(f"between start-up and exit: {len(middle)} accesses, "
                        f"{len(stray)} not those of \"1\" and \"7\": "
                        + ", ".join(guest.describe(a) for a in stray[:6]))
        return
    notes.append(f"{len(middle)} accesses of \"1\" and \"7\" between the start-up and the exit "
                 f"sequence, nothing else")


def check_accesses(case, accesses, ien, problems, notes):
    """The case's accesses between its markers: after the kernel's claim
    writes (under ppdev), the program's, leaving the board safe."""
    kernel, program = split_claim(accesses) if case["ppdev"] else ([], accesses)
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
        return
    before = len(problems)
    guest.compare_accesses(with_ien(case["accesses"], ien), program, problems)
    if len(problems) == before:
        notes.append(f"all {len(program)} accesses of lptmenu as expected"
                     + (f", after {len(kernel)} control write(s) of the kernel's claim"
                        if kernel else ""))


def check_case(args):
    name = args.case
    work = args.work
    status, console, paths = guest.case_outputs(work, "run_ways_out")
    if status is not None:
        return status
    trace = guest.read_trace(paths["trace.log"])
    case = CASES[name]
    problems, notes = [], []

    status = result(console, name)
    if status != case["status"]:
        problems.append(f"exit status {status}, expected {case['status']}")
    else:
        notes.append(f"exit status {status}")
    if case["status"] > 128:
        took = re.search(rf"@@TOOK {re.escape(name)} ([\d.]+) ([\d.]+)@@", console)
        if not took:
            problems.append("the guest reported no time for the signal")
        else:
            seconds = float(took.group(2)) - float(took.group(1))
            (problems if seconds >= EXIT_BOUND else notes).append(
                f"ended {seconds:.2f} s after the signal (bound {EXIT_BOUND} s)")
    stderr = tagged(console, "STDERR", name)
    if stderr and stderr.strip():
        problems.append("standard error:\n" + stderr.strip())

    accesses = window(trace, *case["marks"], problems)
    if accesses is not None:
        check_accesses(case, accesses, interrupt_enable(console) if case["ppdev"] else 0,
                       problems, notes)

    return guest.report(f"lptmenu under QEMU, way out {name}", notes, problems,
                            f"console and trace kept in {work}")


def main():
    args = guest.parse_boot_or_case(__doc__, CASES, "folder for the boot's files",
                                        {"--lptmenu": "statically linked lptmenu"}, timeout=150)
    return boot(args) if args.boot else check_case(args)


if __name__ == "__main__":
    sys.exit(main())
