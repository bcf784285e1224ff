#!/usr/bin/env python3
"""lptmenu killed at every instant of its start-up on Debian's kernel
inside QEMU: whenever the death comes, the board ends up safe.

The guest is the one of guest.py, with QEMU tracing every I/O write with
host time stamps (memory_region_ops_write, as run_watcher.py does) and the
helper qemu-stop-at-step (stop_at_step.cpp), which runs lptmenu under
ptrace and kills it with SIGKILL right after its N-th start-up step: each
system call that touches the port or the watcher (the open of
/dev/parport0, every ioctl, ioperm, iopl, flock, pidfd_open, pipe2,
socketpair, the sendmsg that hands the watcher the port's descriptor, the
forks) until its first read of standard input, the menu's first prompt.
The steps are not written down here: the helper lists them from the
program as it is, so a change of the start-up's order is followed.

Its init goes through the cases below first by direct I/O (no parport
module loaded; root drives the firmware's port), then, once parport,
parport_pc and ppdev are loaded, through ppdev. Every run is bracketed by
two markers (one byte to 0x37F, see guest.py; the same pair for every run
of a mode, in order) and the end marker comes half a second after lptmenu
has ended, so that whatever its watcher does falls in between. Every run
but the first of a mode starts from the safe state, written by the shell
through /dev/port as the exit sequence writes it (control 02, then data
00), so that a run that leaves the board unsafe does not count against the
next one.

  safe       lptmenu with standard input at its end: a normal start, then
             the exit sequence, which leaves the board safe; under ppdev
             the time the kernel's claim value (control 0C) stood on the
             board before the program's own control write is reported;
  list       the helper lists the steps and kills lptmenu at its first
             read of standard input;
  KIND       for each step of that kind (see STEP_KINDS; claim is PPCLAIM,
             fork the watcher's fork, ...) lptmenu stopped right after it
             and killed;
  timed      the untraced start-up timed three times (until lptmenu waits
             for standard input, killed there), then kills at moments
             spread over one and a half times the quickest, each with
             jitter, lptmenu untraced from its exec on;
  watcher    "1" and "7" typed ahead, lptmenu killed at its prompt with the
             board powered, and its watcher, traced from before the death,
             stopped and killed in turn at each of its system call stops
             after it (entry and exit), listed first by a run that lets it
             finish: it writes through the program's own claim or lock, so
             whenever it is stopped, the board is as the program left it
             or further toward the safe state (no control write with the
             supply bit clear, no data write but 00).

Checked from the trace for each run: the last two writes to the data and
control registers up to the run's end marker, all of the boot's writes
looked at, are control 02 (supply disabled; under ppdev with the kernel's
interrupt-enable bit when the port has an interrupt) then data 00; and the
run's exit status (137 for SIGKILL, 0 for the safe run).

Two steps, so that CTest can report each case:
  run_startup_kills.py --boot --work DIR ...     boots once
  run_startup_kills.py --case NAME --work DIR    checks one case
                                                 (NAME-direct-io or
                                                 NAME-ppdev)

Exit status: 0 pass, 1 fail, 77 skipped (as for every script on guest.py).
"""

import os
import random
import re
import shutil
import statistics
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import guest  # noqa: E402
from guest import CONTROL, DATA, EXIT, ON_ENABLE, STARTUP  # noqa: E402
from run_speaker_and_console import read_writes  # noqa: E402

MODES = ("direct-io", "ppdev")
# Each mode's begin and end marker.
MARKS = {"direct-io": (0xB0, 0xE0), "ppdev": (0xB8, 0xE8)}
TIMED_KILLS = 30
# The timed kills spread over this many times the measured start-up, which
# varies from run to run by a third and more.
TIMED_SPAN = 1.5
KILLED = 128 + 9
HELPER = "stop_at_step: "

# The kinds of start-up step, each one case per mode: a pattern on the step
# as the helper writes it (the first that matches decides), and the modes
# whose start-up must have at least one.
STEP_KINDS = {
    "open": (r'open(at)?\("/dev/parport', ("ppdev",)),
    "exclusive": (r"ioctl\(\d+, PPEXCL ", ("ppdev",)),
    "claim": (r"ioctl\(\d+, PPCLAIM ", ("ppdev",)),
    "mode": (r"ioctl\(\d+, PPSETMODE ", ()),
    "direction": (r"ioctl\(\d+, PPDATADIR ", ()),
    "port-write": (r"ioctl\(\d+, PPW(DATA|CONTROL) ", ()),
    "permission": (r"io(perm|pl)\(", ("direct-io",)),
    "lock": (r"flock\(", ()),
    "pidfd": (r"pidfd_open\(", MODES),
    "link": (r"(pipe2|socketpair|sendmsg)\(", MODES),
    "fork": (r"(clone3?|v?fork)\(", MODES),
    "ioctl": (r"ioctl\(", ()),
}
PPDEV_ONLY = ("exclusive", "claim", "mode", "direction", "port-write")
MODE_KINDS = {mode: [k for k in STEP_KINDS if mode == "ppdev" or k not in PPDEV_ONLY]
              for mode in MODES}
CASES = [f"{kind}-{mode}" for mode in MODES
         for kind in ["safe", "list"] + MODE_KINDS[mode] + ["timed", "watcher"]]

# The claim's control value before the kernel's interrupt-enable bit.
CLAIM_VALUE = 0x0C

INIT_SCRIPT = guest.PRELUDE + r"""# safe_state: control 02, then data 00, through /dev/port.
safe_state() {
  printf '\002' | dd of=/dev/port bs=1 seek=$((0x37A)) count=1 2>/dev/null
  printf '\000' | dd of=/dev/port bs=1 seek=$((0x378)) count=1 2>/dev/null
}
# killed NAME COMMAND...: from the safe state, between the mode's markers,
# COMMAND with standard input the fifo /in (held open for writing, so that
# a read waits), half a second for the watcher, then the run's result and
# its standard error (lptmenu's and the helper's) as /stderr.NAME.
killed() {
  name=$1
  shift
  safe_state
  mark $BEGIN
  rm -f /in
  mkfifo /in
  exec 5<>/in
  printf "$TYPED" >&5
  "$@" <&5 >/out 2>/stderr.$name
  status=$?
  exec 5>&-
  sleep 0.5
  mark $END
  report $name $status
}
# helper_says FILE TEXT: the number after TEXT in the helper's line in FILE.
helper_says() {
  sed -n "s/^stop_at_step: .*$2 \([0-9]*\).*/\1/p" $1 | head -n 1
}

run_cases() {
  mark $BEGIN
  /lptmenu </dev/null >/out 2>/stderr.safe-$MODE
  status=$?
  sleep 0.5
  mark $END
  report safe-$MODE $status

  killed list-$MODE /stop_at_step list /lptmenu
  steps=$(helper_says /stderr.list-$MODE "start-up:")
  for k in 1 2 3; do
    killed time-$k-$MODE /stop_at_step time /lptmenu
  done
  took=$(for k in 1 2 3; do helper_says /stderr.time-$k-$MODE "standard input at"; done |
    sort -n | head -n 1)
  k=1
  while [ $k -le ${steps:-0} ]; do
    killed step-$k-$MODE /stop_at_step step $k /lptmenu
    k=$((k + 1))
  done
  k=1
  for f in @FRACTIONS@; do
    killed timed-$k-$MODE /stop_at_step after $((${took:-0} * f / 1000000)) /lptmenu
    k=$((k + 1))
  done

  TYPED='1\n7\n'
  killed watcher-0-$MODE /stop_at_step watcher 0 /lptmenu
  stops=$(helper_says /stderr.watcher-0-$MODE "watcher ended after")
  k=1
  while [ $k -le ${stops:-0} ]; do
    killed watcher-$k-$MODE /stop_at_step watcher $k /lptmenu
    k=$((k + 1))
  done
  TYPED=
}

TYPED=
MODE=direct-io BEGIN=@DIRECT_IO_BEGIN@ END=@DIRECT_IO_END@
run_cases
load_modules parport parport_pc ppdev || echo "@@MODULES-FAILED@@"
list_parports
MODE=ppdev BEGIN=@PPDEV_BEGIN@ END=@PPDEV_END@
run_cases
echo "@@DONE@@"
poweroff -f
"""


def init_script(fractions):
    values = {"FRACTIONS": " ".join(str(f) for f in fractions)}
    for mode in MODES:
        name = mode.upper().replace("-", "_")
        values[name + "_BEGIN"], values[name + "_END"] = MARKS[mode]
    return guest.fill(INIT_SCRIPT, values)


def kill_fractions(count, rng):
    """count moments spread evenly over TIMED_SPAN start-ups, each a random
    point of its own stretch, in millionths of the start-up's length."""
    return [int((n + rng.random()) / count * TIMED_SPAN * 1_000_000) for n in range(count)]


def boot(args):
    seed = random.randrange(1 << 32)
    print(f"run_startup_kills: timed kills drawn with seed {seed}")
    fractions = kill_fractions(TIMED_KILLS, random.Random(seed))

    def build(work, boot_args):
        root = guest.lay_out_root(work, boot_args)
        shutil.copy(boot_args.stop_at_step, os.path.join(root, "stop_at_step"))
        return guest.pack_initramfs(root, work, boot_args.cpio, init_script(fractions))

    return guest.boot_once(
        args, "run_startup_kills", "lptmenu killed during its start-up under QEMU",
        "startup-kills", build, [args.lptmenu, args.stop_at_step],
        extra=["-msg", "timestamp=on"], events_traced=("memory_region_ops_write",))


# --- a boot's runs -------------------------------------------------------

def runs_of(console, writes, mode, problems):
    """The mode's runs in order: name, exit status, standard error, the host
    times of its begin and end markers; None (and a problem) when the
    markers do not pair up with the guest's results."""
    begin_mark, end_mark = MARKS[mode]
    begins = [t for t, a, v in writes if a == 0x378 + guest.MARK_OFFSET and v == begin_mark]
    ends = [t for t, a, v in writes if a == 0x378 + guest.MARK_OFFSET and v == end_mark]
    results = [(n, int(s)) for n, s in re.findall(r"@@RESULT (\S+) (\d+)@@", console)
               if n.endswith("-" + mode)]
    if not (len(begins) == len(ends) == len(results)
            and all(b < e for b, e in zip(begins, ends))
            and all(e < b for e, b in zip(ends, begins[1:]))):
        problems.append(f"{len(results)} runs reported in {mode}, but {len(begins)} begin and "
                        f"{len(ends)} end markers ({begin_mark:02X}, {end_mark:02X}) in the trace")
        return None
    return [{"name": n, "status": s, "stderr": guest.tagged(console, "STDERR", n) or "",
             "begin": b, "end": e} for (n, s), b, e in zip(results, begins, ends)]


def named(runs, name):
    return next(r for r in runs if r["name"] == name)


def register_writes(writes, start, end):
    """(time, register, value) of the writes to the data and control
    registers from start to end (host times)."""
    return [(t, a - 0x378, v) for t, a, v in writes
            if start < t < end and a - 0x378 in (DATA, CONTROL)]


def helper_lines(run):
    return [line[len(HELPER):] for line in run["stderr"].splitlines() if line.startswith(HELPER)]


def describe_writes(writes):
    return ", ".join(guest.describe(("write", r, v)) for _, r, v in writes) or "no write"


def check_run(run, writes, ien, status, problems):
    """The run's exit status, lptmenu's silence on standard error, and the
    board safe at its end marker; returns the run's writes, described, and
    whether the board was safe."""
    label = run["name"]
    if run["status"] != status:
        problems.append(f"{label}: exit status {run['status']}, expected {status}"
                        + "".join("\n  " + line for line in helper_lines(run)))
    own = [line for line in run["stderr"].splitlines() if line and not line.startswith(HELPER)]
    if own:
        problems.append(f"{label}: standard error:\n  " + "\n  ".join(own))
    during = register_writes(writes, run["begin"], run["end"])
    last = [(r, v) for _, r, v in register_writes(writes, 0, run["end"])[-2:]]
    safe = [(CONTROL, 0x02), (DATA, 0x00)]
    left_safe = last in (safe, [(CONTROL, 0x02 | ien), (DATA, 0x00)])
    if not left_safe:
        problems.append(f"{label}: the board is not left safe: the last register writes are "
                        + describe_writes([(0, r, v) for r, v in last])
                        + f", not control 02 then data 00 (the run wrote {describe_writes(during)})")
    return describe_writes(during), left_safe


STEP_LINE = re.compile(r"step (\d+) at (\d+) us: (.*)$")


def listed_steps(runs):
    """(number, microseconds, text) of each step the list run found."""
    listing = next((r for r in runs if r["name"].startswith("list-")), None)
    if listing is None:
        return []
    found = (STEP_LINE.match(line) for line in helper_lines(listing))
    return [(int(m.group(1)), int(m.group(2)), m.group(3)) for m in found if m]


def kind_of(step):
    return next(kind for kind, (pattern, _) in STEP_KINDS.items() if re.match(pattern, step))


def call_of(step):
    """The step without its result and the program's pid: what the helper
    says of the same call in another run."""
    return re.sub(r"pidfd_open\(\d+", "pidfd_open(PID", step.rsplit(" = ", 1)[0])


# --- the claim value under ppdev -----------------------------------------

def claim_stood(writes, run, ien):
    """For a normal start under ppdev: (seconds to the next control write,
    its value, seconds until the control register held another value) from
    the claim's control write, or None when there is none."""
    controls = [(t, v) for t, r, v in register_writes(writes, run["begin"], run["end"])
                if r == CONTROL]
    claim = CLAIM_VALUE | ien
    at = next((i for i, (_, v) in enumerate(controls) if v == claim), None)
    if at is None or at + 1 >= len(controls):
        return None
    changed = next((t for t, v in controls[at + 1:] if v != claim), None)
    start = controls[at][0]
    return (controls[at + 1][0] - start, controls[at + 1][1],
            None if changed is None else changed - start)


WAITING = "waiting for standard input"


def waited_for_input(run):
    """True when the helper killed an untraced lptmenu at its prompt."""
    return any(WAITING in line for line in helper_lines(run))


def claim_report(writes, runs, ien):
    """Notes on how long the claim value stood in the normal starts: the
    safe run, and the untraced runs killed at the prompt."""
    normal = [r for r in runs if r["name"].startswith("safe-") or waited_for_input(r)]
    spans = [(r["name"], claim_stood(writes, r, ien)) for r in normal]
    spans = [(n, s) for n, s in spans if s]
    notes = []
    for name, (to_next, value, to_change) in spans[:1]:
        notes.append(f"{name}: the claim value {CLAIM_VALUE | ien:02X} stood {to_next * 1000:.3f} "
                     f"ms on the control register, to the next control write ({value:02X}); "
                     + (f"{to_change * 1000:.3f} ms until it held another value"
                        if to_change is not None else "no other value followed"))
    changes = [s[2] for _, s in spans if s[2] is not None]
    if changes:
        notes.append(f"claim value {CLAIM_VALUE | ien:02X} until another control value, "
                     f"{len(changes)} normal starts: min {min(changes) * 1000:.3f} ms, median "
                     f"{statistics.median(changes) * 1000:.3f} ms, max {max(changes) * 1000:.3f} ms")
    return notes


# --- the cases -----------------------------------------------------------

def check_safe(runs, writes, ien, mode, problems, notes):
    run = named(runs, f"safe-{mode}")
    during, _ = check_run(run, writes, ien, 0, problems)
    program = [("write", r, v) for _, r, v in register_writes(writes, run["begin"], run["end"])]
    if mode == "ppdev":
        claim, program = guest.split_claim(program)
        if not claim:
            problems.append("no control write of the kernel's claim: lptmenu did not claim the "
                            "port through ppdev")
        notes.extend(claim_report(writes, runs, ien))
    count = len(problems)
    guest.compare_accesses(guest.with_ien(STARTUP + EXIT, ien), program, problems)
    if len(problems) == count:
        notes.append(f"a normal start and the exit sequence: {during}")


def check_list(runs, writes, ien, mode, problems, notes):
    steps = listed_steps(runs)
    listing = named(runs, f"list-{mode}")
    during, _ = check_run(listing, writes, ien, KILLED, problems)
    if not steps:
        problems.append("the helper listed no start-up step")
        return
    notes.append(f"{len(steps)} start-up steps before the first read of standard input:")
    notes.extend(f"  {n:2}. {kind_of(text):10} at {us:6} us  {text}" for n, us, text in steps)
    notes.append(f"killed at the prompt: {during}")
    kinds = [kind_of(text) for _, _, text in steps]
    for n, kind in enumerate(kinds, 1):
        if kind not in MODE_KINDS[mode]:
            problems.append(f"step {n} is of the kind {kind}, which no case checks in {mode}")
    for kind, (_, required) in STEP_KINDS.items():
        if mode in required and kind not in kinds:
            problems.append(f"no {kind} step in the start-up through {mode}")
    stepped = [r for r in runs if r["name"].startswith("step-")]
    if len(stepped) != len(steps):
        problems.append(f"{len(stepped)} runs stopped at a step, for {len(steps)} steps listed")


def check_kind(kind, runs, writes, ien, mode, problems, notes):
    steps = [(n, text) for n, _, text in listed_steps(runs) if kind_of(text) == kind]
    if not steps:
        if mode in STEP_KINDS[kind][1]:
            problems.append(f"no {kind} step in the start-up through {mode}")
        else:
            notes.append(f"no {kind} step in the start-up through {mode}")
        return
    by_name = {r["name"]: r for r in runs}
    for n, text in steps:
        run = by_name.get(f"step-{n}-{mode}")
        if run is None:
            problems.append(f"no run stopped after step {n} ({text})")
            continue
        during, left_safe = check_run(run, writes, ien, KILLED, problems)
        said = [line for line in helper_lines(run) if line.startswith(f"killed after step {n} ")]
        if not said or call_of(said[0].split(": ", 1)[1]) != call_of(text):
            problems.append(f"{run['name']}: the helper did not stop after step {n} ({text}): "
                            + " / ".join(helper_lines(run)))
        notes.append(f"killed after step {n:2}, {text}: {during}"
                     + ("" if left_safe else " -- NOT SAFE"))


def check_timed(runs, writes, ien, mode, problems, notes):
    for measure in (r for r in runs if r["name"].startswith("time-")):
        during, _ = check_run(measure, writes, ien, KILLED, problems)
        took = next((line for line in helper_lines(measure) if WAITING in line), None)
        if not took:
            problems.append(f"{measure['name']}: the untraced start-up was not timed: "
                            + " / ".join(helper_lines(measure)))
        else:
            notes.append(f"{took}; killed there: {during}")
    timed = [r for r in runs if r["name"].startswith("timed-")]
    if len(timed) != TIMED_KILLS:
        problems.append(f"{len(timed)} timed kills, expected {TIMED_KILLS}")
    for run in timed:
        during, left_safe = check_run(run, writes, ien, KILLED, problems)
        said = next((line for line in helper_lines(run) if line.startswith("killed ")), "")
        notes.append(f"{said or run['name']}: {during}" + ("" if left_safe else " -- NOT SAFE"))
    early = sum(not waited_for_input(r) for r in timed)
    notes.append(f"{early} of {len(timed)} kills came before lptmenu waited for input")


def check_watcher_stops(runs, writes, ien, mode, problems, notes):
    """Each run: lptmenu's own writes up to its prompt with the board
    powered, then the watcher's, a prefix of control 02, data 00."""
    stopped = sorted((r for r in runs if r["name"].startswith("watcher-")),
                     key=lambda r: int(r["name"].split("-")[1]))
    if len(stopped) < 2:
        problems.append(f"{len(stopped)} watcher runs; expected the list and a run per stop")
        return
    listed = [line for line in helper_lines(stopped[0]) if line.startswith("watcher stop ")]
    notes.append(f"the watcher's {len(listed)} system call stops after the death:")
    notes.extend("  " + line for line in listed)
    if len(stopped) != len(listed) + 1:
        problems.append(f"{len(stopped) - 1} runs stopped the watcher, for {len(listed)} stops")
    own = guest.with_ien(ON_ENABLE, ien)
    safe = guest.with_ien(EXIT, ien)
    for run in stopped:
        label = run["name"]
        if run["status"] != KILLED:
            problems.append(f"{label}: exit status {run['status']}, expected {KILLED}"
                            + "".join("\n  " + line for line in helper_lines(run)))
        accesses = [("write", r, v) for _, r, v in register_writes(writes, run["begin"], run["end"])]
        if mode == "ppdev":
            _, accesses = guest.split_claim(accesses)
        program, watcher = accesses[:len(own)], accesses[len(own):]
        said = next((line for line in helper_lines(run) if line.startswith("watcher ")), "")
        if program != own:
            problems.append(f"{label}: lptmenu's own writes were "
                            + describe_writes([(0, r, v) for _, r, v in program]))
        elif watcher != safe[:len(watcher)] or (label == stopped[0]["name"] and watcher != safe):
            problems.append(f"{label}: {said}; the watcher wrote "
                            + describe_writes([(0, r, v) for _, r, v in watcher])
                            + ", not control 02 then data 00 (or the first part of them)")
        else:
            notes.append(f"{label}: {said}: the watcher wrote "
                         + describe_writes([(0, r, v) for _, r, v in watcher]))


def check_case(args):
    mode = next(m for m in MODES if args.case.endswith("-" + m))
    kind = args.case[:-len(mode) - 1]
    status, console, paths = guest.case_outputs(args.work, "run_startup_kills")
    if status is not None:
        return status
    problems, notes = [], []
    writes = read_writes(paths["trace.log"])
    ien = guest.interrupt_enable(console) if mode == "ppdev" else 0
    runs = runs_of(console, writes, mode, problems)
    if runs:
        checks = {"safe": check_safe, "list": check_list, "timed": check_timed,
                  "watcher": check_watcher_stops}
        if kind in checks:
            checks[kind](runs, writes, ien, mode, problems, notes)
        else:
            check_kind(kind, runs, writes, ien, mode, problems, notes)
    return guest.report(f"lptmenu killed during its start-up under QEMU, {args.case}", notes,
                        problems, f"console and trace kept in {args.work}")


def main():
    args = guest.parse_boot_or_case(
        __doc__, CASES, "folder for the boot's files",
        {"--lptmenu": "statically linked lptmenu",
         "--stop-at-step": "the static helper qemu-stop-at-step"}, timeout=280)
    return boot(args) if args.boot else check_case(args)


if __name__ == "__main__":
    sys.exit(main())
