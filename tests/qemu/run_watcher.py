#!/usr/bin/env python3
"""lptmenu's watcher on Debian's kernel inside QEMU: deaths the program
cannot see still end with the board safe and the speaker silent.

The guest is the one of guest.py with the PC speaker's modules (pcspkr,
evdev; the input device linked where udev would link it) and QEMU tracing
every I/O write with host time stamps (memory_region_ops_write): the
parallel port's registers, the timer chip and port 0x61 of the speaker.
Its init runs each case below first by direct I/O (no parport module
loaded; root drives the firmware's port), then, once parport, parport_pc
and ppdev are loaded, through ppdev. Each case writes three markers (one
byte to 0x37F, see guest.py): before lptmenu starts, right before the kill
(or, for "nine", right after lptmenu has ended), and half a second after
lptmenu has ended, so that whatever the watcher does falls in between.

  kill-prompt     "1" and "7", then SIGKILL at the prompt;
  kill-tones      "1", "7" and "9", then SIGKILL during the first tone;
  kill-transfers  "1", "7" and then "4" without end, SIGKILL a second on;
  kill-group      "1" and "7" in a session of its own (setsid), then
                  SIGKILL to its whole process group;
  crash-tones     "1", "7" and "9", then SIGSEGV during the first tone: the
                  crash's last gasp makes the safe state and silences the
                  speaker itself, and tells the watcher so;
  nine            "1", "7" and "9": the exit sequence runs to its end.

Checked from the trace for each: after a kill, the last two register writes
are control 02 (supply disabled) then data 00 and come after the kill, the
speaker is silent from then on (and was sounding at the kill in the tones
cases), and the time from the kill's marker to the last write is reported;
after the crash and after "9", lptmenu's own accesses and nothing more (no
write of the watcher's, no claim of its own under ppdev). And the exit
status: 137 for SIGKILL, 139 for SIGSEGV, 0 for "9".

Two steps, so that CTest can report each case:
  run_watcher.py --boot --work DIR ...     boots once
  run_watcher.py --case NAME --work DIR    checks one case (NAME-direct-io
                                           or NAME-ppdev)

Exit status: 0 pass, 1 fail, 77 skipped (as for every script on guest.py).
"""

import os
import re
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import guest  # noqa: E402
from guest import EXIT, ON_ENABLE  # noqa: E402
from run_speaker_and_console import read_writes, tone_spans  # noqa: E402

MODULES = ("pcspkr", "evdev") + guest.PARPORT_MODULES

# name: how it ends (its exit status), lptmenu's own accesses up to the
# kill's marker when they are known (None: transfers cut anywhere), whether
# a tone sounds at the kill, whether the watcher is to act, and whether the
# guest describes the watcher at the prompt.
KINDS = {
    "kill-prompt": {"status": 128 + 9, "accesses": ON_ENABLE, "tone": False, "watcher": True,
                    "described": True},
    "kill-tones": {"status": 128 + 9, "accesses": ON_ENABLE + EXIT, "tone": True,
                   "watcher": True, "described": True},
    "kill-transfers": {"status": 128 + 9, "accesses": None, "tone": False, "watcher": True,
                       "described": False},
    "kill-group": {"status": 128 + 9, "accesses": ON_ENABLE, "tone": False, "watcher": True,
                   "described": True},
    "crash-tones": {"status": 128 + 11, "accesses": ON_ENABLE + EXIT, "tone": True,
                    "watcher": False, "described": True},
    "nine": {"status": 0, "accesses": ON_ENABLE + EXIT, "tone": False, "watcher": False,
             "described": False},
}
MODES = ("direct-io", "ppdev")
CASES = {}
for _n, (_mode, _kind) in enumerate((m, k) for m in MODES for k in KINDS):
    CASES[f"{_kind}-{_mode}"] = {"kind": _kind, "ppdev": _mode == "ppdev",
                                 "marks": tuple(0x40 + 3 * _n + i for i in range(3))}

INIT_SCRIPT = guest.PRELUDE + r"""load_modules pcspkr evdev || echo "@@MODULES-FAILED@@"
link_pc_speaker
# start NAME [PREFIX]: lptmenu (after PREFIX, a command such as setsid)
# reading the fifo /in on descriptor 5; its pid in $pid.
start() {
  rm -f /in
  mkfifo /in
  exec 5<>/in
  $2 /lptmenu <&5 >/out.$1 2>/stderr.$1 &
  pid=$!
}
# at_prompt NAME BEGIN: start, then "1" and "7" once the supply is on.
at_prompt() {
  mark $2
  start $1 $3
  echo 1 >&5
  echo 7 >&5
  wait_for "Supply = Enabled" /out.$1
  sleep 1  # the register write follows its message
  describe_watcher $1
}
# describe_watcher NAME: the process group and session of lptmenu ($pid) and
# of its watcher, and what the watcher's descriptors are.
describe_watcher() {
  w=$(cat /proc/$pid/task/$pid/children)
  w=${w% }  # the kernel ends the list with a blank
  echo "@@WATCHER $1 $pid $(cut -d' ' -f5,6 /proc/$pid/stat) $w $(cut -d' ' -f5,6 /proc/$w/stat)" \
    "$(for f in /proc/$w/fd/*; do readlink $f; done | tr '\n' ' ')@@"
}
# in_tones NAME BEGIN: at_prompt, then "9" and half a second of the first tone.
in_tones() {
  at_prompt $1 $2
  echo 9 >&5
  wait_for "Powered Down" /out.$1
  sleep 0.5
}
# end_by NAME KILL END SIGNAL [-]: SIGNAL to $pid (to its process group
# with "-"), then half a second for the watcher, and the case's result.
end_by() {
  mark $2
  kill -$4 $5$pid
  wait $pid
  status=$?
  exec 5>&-
  sleep 0.5
  mark $3
  report $1 $status
}

run_cases() {
  set -- $1
  at_prompt kill-prompt-$MODE $1
  end_by kill-prompt-$MODE $2 $3 KILL
  shift 3

  in_tones kill-tones-$MODE $1
  end_by kill-tones-$MODE $2 $3 KILL
  shift 3

  mark $1
  (echo 1; echo 7; yes 4) | /lptmenu >/out.kill-transfers-$MODE 2>/stderr.kill-transfers-$MODE &
  pid=$!
  wait_for "Supply = Enabled" /out.kill-transfers-$MODE
  sleep 1
  end_by kill-transfers-$MODE $2 $3 KILL
  shift 3

  at_prompt kill-group-$MODE $1 setsid
  end_by kill-group-$MODE $2 $3 KILL -
  shift 3

  in_tones crash-tones-$MODE $1
  end_by crash-tones-$MODE $2 $3 SEGV
  shift 3

  mark $1
  start nine-$MODE
  printf '1\n7\n9\n' >&5
  wait $pid
  status=$?
  exec 5>&-
  mark $2
  sleep 0.5
  mark $3
  report nine-$MODE $status
}

MODE=direct-io
run_cases "@DIRECT_IO@"
load_modules parport parport_pc ppdev || echo "@@MODULES-FAILED@@"
list_parports
MODE=ppdev
run_cases "@PPDEV@"
echo "@@DONE@@"
poweroff -f
"""


def init_script():
    values = {}
    for mode in MODES:
        marks = [m for kind in KINDS for m in CASES[f"{kind}-{mode}"]["marks"]]
        values[mode.upper().replace("-", "_")] = " ".join(str(m) for m in marks)
    return guest.fill(INIT_SCRIPT, values)


def build_initramfs(work, args):
    root = guest.lay_out_root(work, args, modules=MODULES)
    return guest.pack_initramfs(root, work, args.cpio, init_script())


def boot(args):
    return guest.boot_once(
        args, "run_watcher", "lptmenu's watcher under QEMU", "watcher", build_initramfs,
        [args.lptmenu], modules=MODULES, modules_failed="pcspkr, evdev or the parport modules",
        machine="pc,pcspk-audiodev=spk", extra=["-audiodev", "none,id=spk", "-msg", "timestamp=on"],
        events_traced=("memory_region_ops_write",))


def register_writes(writes, start, end):
    """The parallel port's register writes from start to end (host times)
    as ("write", register, value, time)."""
    return [("write", a - 0x378, v, t) for t, a, v in writes
            if start < t < end and a in (0x378, 0x37A)]


def check_watcher(console, name, problems, notes):
    """While lptmenu waits at its prompt: its watcher is its only child,
    leads a session and process group of its own, and holds nothing but
    /dev/null, the pipe and the pidfd (no port device, no lock, no
    terminal, none of the program's streams)."""
    seen = re.search(rf"@@WATCHER {re.escape(name)} (\d+) (\d+) (\d+) (\d+) (\d+) (\d+) ([^@]*)@@",
                     console)
    if not seen:
        problems.append("the guest did not describe the watcher (lptmenu has no single child)")
        return
    program, program_group, program_session, watcher, group, session = seen.groups()[:6]
    descriptors = seen.group(7).split()
    if not (group == session == watcher and session != program_session):
        problems.append(f"the watcher {watcher} is in process group {group} and session "
                        f"{session}; lptmenu {program} in {program_group} and {program_session}")
    kinds = sorted("pipe" if d.startswith("pipe:") else d for d in descriptors)
    if kinds != ["/dev/null"] * 3 + ["anon_inode:[pidfd]", "pipe"]:
        problems.append("the watcher holds " + ", ".join(descriptors) + "; expected /dev/null "
                        "three times, one pipe and one pidfd")
    else:
        notes.append(f"watcher {watcher}: session and process group of its own, holding "
                     f"/dev/null x 3, a pipe and a pidfd")


def check_case(args):
    name = args.case
    status, console, paths = guest.case_outputs(args.work, "run_watcher")
    if status is not None:
        return status
    case = CASES[name]
    kind = KINDS[case["kind"]]
    ien = guest.interrupt_enable(console) if case["ppdev"] else 0
    problems, notes = [], []

    status = guest.result(console, name)
    if status != kind["status"]:
        problems.append(f"exit status {status}, expected {kind['status']}")
    else:
        notes.append(f"exit status {status}")
    stderr = guest.tagged(console, "STDERR", name)
    if stderr and stderr.strip():
        problems.append("standard error:\n" + stderr.strip())

    if kind["described"]:
        check_watcher(console, name, problems, notes)

    writes = read_writes(paths["trace.log"])
    marks = {}
    for t, a, v in writes:
        if a == 0x378 + guest.MARK_OFFSET:
            marks.setdefault(v, []).append(t)
    begin, kill, end = (marks.get(m, []) for m in case["marks"])
    if not (len(begin) == len(kill) == len(end) == 1 and begin[0] < kill[0] < end[0]):
        problems.append(f"the markers {'/'.join(f'{m:02X}' for m in case['marks'])} are not in "
                        f"the trace once each and in order")
        return guest.report(f"lptmenu's watcher under QEMU, {name}", notes, problems,
                            f"console and trace kept in {args.work}")
    begin, kill, end = begin[0], kill[0], end[0]

    before = register_writes(writes, begin, kill)
    after = register_writes(writes, kill, end)
    program = [a[:3] for a in before]
    if case["ppdev"]:
        claim, program = guest.split_claim(program)
        if not claim:
            problems.append("no control write of the kernel's claim: lptmenu did not claim the "
                            "port through ppdev")
    if kind["accesses"] is not None:
        expected = guest.with_ien(kind["accesses"], ien)
        before_problems = len(problems)
        guest.compare_accesses(expected, program, problems)
        if len(problems) == before_problems:
            notes.append(f"lptmenu's {len(program)} register writes before the "
                         + ("kill" if kind["watcher"] else "end") + " as expected")

    safe = guest.with_ien(EXIT, ien)  # the safe state is the exit writes
    if kind["watcher"]:
        last = [a[:3] for a in after[-2:]]
        if last != safe:
            problems.append("the last register writes after the kill are "
                            + (", ".join(guest.describe(a) for a in last) or "none")
                            + ", not control 02 then data 00: the board is not left safe")
        else:
            notes.append(f"after the kill: {len(after)} register writes, the last control "
                         f"{safe[0][2]:02X} then data 00, "
                         f"{(after[-1][3] - kill) * 1000:.1f} ms after the kill's marker")
    else:
        expected_after = safe if case["kind"] == "crash-tones" else []
        if [a[:3] for a in after] != expected_after:
            problems.append("after the end: "
                            + (", ".join(guest.describe(a[:3]) for a in after) or "no write")
                            + "; expected "
                            + (", ".join(guest.describe(a) for a in expected_after)
                               or "no write (nothing of the watcher's)"))
        else:
            notes.append("after the " + ("crash: the last gasp's control 02 and data 00 only"
                                         if expected_after else "end: no write at all"))

    spans = [s for s in tone_spans(writes) if begin <= s[0] <= end]
    sounding = [s for s in spans if s[1] is None or s[1] > kill]
    if kind["tone"]:
        if not any(s[0] < kill for s in sounding):
            problems.append("no tone was sounding at the kill")
        elif any(s[1] is None or s[1] > end or s[0] > kill for s in sounding):
            problems.append("the speaker was not silent after the kill")
        else:
            notes.append(f"the tone sounding at the kill stopped "
                         f"{(max(s[1] for s in sounding) - kill) * 1000:.1f} ms after its marker")
    elif sounding:
        problems.append("the speaker sounded after the kill's marker")

    return guest.report(f"lptmenu's watcher under QEMU, {name}", notes, problems,
                        f"console and trace kept in {args.work}")


def main():
    args = guest.parse_boot_or_case(__doc__, CASES, "folder for the boot's files",
                                    {"--lptmenu": "statically linked lptmenu"}, timeout=240)
    return boot(args) if args.boot else check_case(args)


if __name__ == "__main__":
    sys.exit(main())
