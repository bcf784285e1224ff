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
  nine            "1", "7" and "9": the exit sequence runs to its end;
  kill-copy       "1" and "7", then a copy of the port's descriptor (the
                  ppdev device, the direct-I/O lock) taken by another
                  process (port_holder copy), then SIGKILL: the copy delays
                  nothing, the safe state comes within 100 ms;
  kill-busy       (ppdev) another program holds the port exclusively
                  (port_holder claim exclusive, control 04, data 55, for
                  1.5 s): lptmenu is killed 0.3 s into its busy retry;
  kill-shared-wait (ppdev) the same with a plain claim, so that lptmenu
                  waits for it in its shared claim when it is killed.
                  In both, nothing is written after the kill, neither by the
                  watcher nor by the kernel on a claim granted to the dead
                  session once the holder lets go.
  term-watcher    "1" and "7", then SIGTERM to the watcher, which ignores it
                  (the same pid 0.2 s on), then SIGKILL to lptmenu;
  kill-watcher    "1" and "7", then SIGKILL to the watcher: lptmenu starts
                  another over the same descriptor (described 0.2 s on),
                  then SIGKILL to lptmenu;
  grant-N         (ppdev) another program holds the port with a plain claim
                  (port_holder end-then-release: control 04, data 55), lptmenu
                  waits for it in its shared claim and is killed, and the
                  holder lets go N ms after the kill (0, 3, 6, 10). Either the
                  watcher let the dead session's file go first, and nothing
                  is written after the kill, or the kernel granted that
                  session the claim first (its control write 0C: supply
                  enabled), and the watcher then claims the port afresh and
                  ends at control 02 then data 00, within 0.2 s of the grant;
  grant-stopped   (ppdev) the same with the watcher stopped at the kill, the
                  holder letting go at 300 ms (the grant comes every time)
                  and continuing the watcher at 1 s: the safe state within
                  0.2 s of the continue.
                  The grant cases run last, with parport_pc loaded again for
                  the port without its interrupt (io=0x378 irq=none): the
                  kernel's grant of a waiting claim lets interrupts in while
                  it holds the port's lock (parport_claim(), drivers/parport/
                  share.c), and QEMU's port raises its interrupt right then,
                  whose handler waits on that lock for good: both Debian
                  kernels froze there, the interrupt handler spinning on the
                  lock (QEMU's monitor, Debian 13's kernel);
  term-shared-wait (ppdev) the same wait ended by SIGTERM, the holder letting
                  go at 1.5 s: lptmenu exits 143 within 0.2 s and nothing is
                  written, then or when the holder lets go.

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
import shutil
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import guest  # noqa: E402
from guest import CONTROL, EXIT, ON_ENABLE  # noqa: E402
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
    "kill-copy": {"status": 128 + 9, "accesses": ON_ENABLE, "tone": False, "watcher": True,
                  "described": True, "within": 0.1},
    "kill-busy": {"status": 128 + 9, "accesses": None, "tone": False, "watcher": False,
                  "described": False, "held": True, "modes": ("ppdev",)},
    "kill-shared-wait": {"status": 128 + 9, "accesses": None, "tone": False, "watcher": False,
                         "described": False, "held": True, "modes": ("ppdev",)},
    "term-watcher": {"status": 128 + 9, "accesses": ON_ENABLE, "tone": False, "watcher": True,
                     "described": True, "same_watcher": True},
    "kill-watcher": {"status": 128 + 9, "accesses": ON_ENABLE, "tone": False, "watcher": True,
                     "described": True, "new_watcher": True},
    **{f"grant-{n}": {"status": 128 + 9, "accesses": None, "tone": False, "watcher": False,
                      "described": False, "grant": True, "within": 0.2, "modes": ("ppdev",)}
       for n in (0, 3, 6, 10)},
    "grant-stopped": {"status": 128 + 9, "accesses": None, "tone": False, "watcher": False,
                      "described": False, "grant": True, "granted": True, "within": 0.2,
                      "modes": ("ppdev",)},
    "term-shared-wait": {"status": 128 + 15, "accesses": None, "tone": False, "watcher": False,
                         "described": False, "held": True, "within": 0.2, "modes": ("ppdev",)},
}
# In the order the guest runs them: the busy and shared waits, then the
# grants, last.
KINDS = {k: KINDS[k] for k in sorted(
    KINDS, key=lambda k: 2 if KINDS[k].get("grant") else k in ("kill-busy", "kill-shared-wait"))}
# The port_holder end-then-release arguments: signal, release and continue
# (ms after the signal); the grant cases' apart, since they run last.
RELEASES = {"term-shared-wait": (15, 1500, 0)}
GRANTS = {**{f"grant-{n}": (9, n, 0) for n in (0, 3, 6, 10)},
          "grant-stopped": (9, 300, 1000)}
MODES = ("direct-io", "ppdev")
CASES = {}
for _n, (_mode, _kind) in enumerate((m, k) for m in MODES for k in KINDS
                                    if m in KINDS[k].get("modes", MODES)):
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
    "$(cat /proc/$w/comm) $(for f in /proc/$w/fd/*; do readlink $f; done | tr '\n' ' ')@@"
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

# holder_ends NAME:SIGNAL,RELEASE,CONTINUE...: for each, lptmenu waiting
# for the port that port_holder end-then-release holds, signalled by it.
# The cases' markers follow in $MARKS.
holder_ends() {
  for how in "$@"; do
    set -- $MARKS
    name=${how%%:*}-$MODE
    rest=${how#*:}
    mark $1
    rm -f /holder.out /hold
    mkfifo /hold
    /port_holder end-then-release $(echo $rest | tr , ' ') </hold >/holder.out 2>/stderr.holder &
    holder=$!
    exec 6>/hold
    wait_for holding /holder.out
    start $name
    sleep 0.3
    w=$(cat /proc/$pid/task/$pid/children)
    w=${w% }
    mark $2
    echo "$pid ${w:-0}" >&6
    wait $pid
    status=$?
    exec 5>&- 6>&-
    wait $holder
    echo "@@HOLDER $name $? $(tail -n 1 /holder.out) $(cat /stderr.holder)@@"
    sleep 0.5
    mark $3
    report $name $status
    shift 3
    MARKS="$*"
  done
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
  shift 3

  at_prompt kill-copy-$MODE $1
  rm -f /holder.out
  /port_holder copy $pid $PORT_FILE 1500 >/holder.out 2>/stderr.holder &
  holder=$!
  wait_for copied /holder.out
  end_by kill-copy-$MODE $2 $3 KILL
  wait $holder
  echo "@@HOLDER kill-copy-$MODE $? $(cat /stderr.holder)@@"
  shift 3

  for how in term:TERM kill:KILL; do
    name=${how%%:*}-watcher-$MODE
    at_prompt $name $1
    before=$w
    kill -${how#*:} $w
    sleep 0.2
    describe_watcher $name
    echo "@@WATCHERS $name $before $w@@"
    end_by $name $2 $3 KILL
    shift 3
  done

  [ $MODE = ppdev ] || return
  MARKS="$*"
  holder_ends @RELEASES@
  set -- $MARKS

  for how in busy:exclusive shared-wait:shared; do
    name=kill-${how%%:*}-$MODE
    mark $1
    rm -f /holder.out
    /port_holder claim ${how#*:} 1500 >/holder.out 2>/stderr.holder &
    holder=$!
    wait_for holding /holder.out
    start $name
    sleep 0.3
    mark $2
    kill -KILL $pid
    wait $pid
    status=$?
    exec 5>&-
    wait $holder
    echo "@@HOLDER $name $? $(cat /stderr.holder)@@"
    sleep 0.5
    mark $3
    report $name $status
    shift 3
  done

  # The grants last, the port without its interrupt (see the top).
  rmmod ppdev parport_pc && insmod /lib/modules/parport_pc.ko io=0x378 irq=none &&
    load_modules ppdev || echo "@@MODULES-FAILED@@"
  list_parports
  MARKS="$*"
  holder_ends @GRANTS@
}

MODE=direct-io PORT_FILE=/run/lptmenu/port-0x378.lock
run_cases "@DIRECT_IO@"
load_modules parport parport_pc ppdev || echo "@@MODULES-FAILED@@"
list_parports
MODE=ppdev PORT_FILE=/dev/parport0
run_cases "@PPDEV@"
# What the parport driver said meanwhile: a damaged wait list shows here
# ("don't know how to wake", "forgot to release" with nobody to wake).
dmesg | grep -E "parport|ppdev" | sed 's/^/@@DMESG /; s/$/@@/'
echo "@@DONE@@"
poweroff -f
"""


def init_script():
    values = {name: " ".join(f"{kind}:{','.join(str(v) for v in args)}"
                             for kind, args in table.items())
              for name, table in (("RELEASES", RELEASES), ("GRANTS", GRANTS))}
    for mode in MODES:
        marks = [m for kind in KINDS if f"{kind}-{mode}" in CASES
                 for m in CASES[f"{kind}-{mode}"]["marks"]]
        values[mode.upper().replace("-", "_")] = " ".join(str(m) for m in marks)
    return guest.fill(INIT_SCRIPT, values)


def build_initramfs(work, args):
    root = guest.lay_out_root(work, args, modules=MODULES)
    shutil.copy(args.port_holder, os.path.join(root, "port_holder"))
    return guest.pack_initramfs(root, work, args.cpio, init_script())


def boot(args):
    return guest.boot_once(
        args, "run_watcher", "lptmenu's watcher under QEMU", "watcher", build_initramfs,
        [args.lptmenu, args.port_holder], modules=MODULES, modules_failed="pcspkr, evdev or the parport modules",
        machine="pc,pcspk-audiodev=spk", extra=["-audiodev", "none,id=spk", "-msg", "timestamp=on"],
        events_traced=("memory_region_ops_write",))


def register_writes(writes, start, end):
    """The parallel port's register writes from start to end (host times)
    as ("write", register, value, time)."""
    return [("write", a - 0x378, v, t) for t, a, v in writes
            if start < t < end and a in (0x378, 0x37A)]


def check_watcher(console, name, ppdev, problems, notes, last=False):
    """While lptmenu waits at its prompt: its watcher is its only child,
    named lptmenu-watch, leads a session and process group of its own, and
    holds nothing but /dev/null, its link (a socket), the pidfd and the
    port's descriptor the program handed it (the ppdev device, or the
    direct-I/O lock file); no terminal, none of the program's streams. The
    first description of the case, or with last its last one."""
    seen = re.findall(rf"@@WATCHER {re.escape(name)} (\d+) (\d+) (\d+) (\d+) (\d+) (\d+) (\S+) "
                      rf"([^@]*)@@", console)
    if not seen:
        problems.append("the guest did not describe the watcher (lptmenu has no single child)")
        return
    seen = seen[-1] if last else seen[0]
    program, program_group, program_session, watcher, group, session, comm = seen[:7]
    descriptors = seen[7].split()
    which = "the new watcher" if last else "the watcher"
    if comm != "lptmenu-watch":
        problems.append(f"{which} {watcher} is named {comm!r}, not lptmenu-watch")
    if not (group == session == watcher and session != program_session):
        problems.append(f"{which} {watcher} is in process group {group} and session "
                        f"{session}; lptmenu {program} in {program_group} and {program_session}")
    port = "/dev/parport0" if ppdev else "/run/lptmenu/port-0x378.lock"
    kinds = sorted("socket" if d.startswith("socket:") else d for d in descriptors)
    if kinds != sorted(["/dev/null"] * 3 + ["anon_inode:[pidfd]", "socket", port]):
        problems.append(f"{which} holds " + ", ".join(descriptors) + "; expected /dev/null "
                        f"three times, one socket, one pidfd and {port}")
    else:
        notes.append(f"{which} {watcher}: named lptmenu-watch, session and process group of "
                     f"its own, holding /dev/null x 3, a socket, a pidfd and {port}")


def check_grant(case, kind, after, kill, holder_times, ien, safe, problems, notes):
    """A claim that the kernel may grant to the dead session once the holder
    lets go. Nothing is written after the kill when the watcher let the dead
    session's file go first. Otherwise the only writes are claims' control
    writes (0C, or 1C with the interrupt: the kernel's grant to the dead
    session, then the watcher's own claim afresh) and the safe state, which
    ends them, within kind["within"] of the first claim write or, with the
    watcher stopped, of its continue. The guest goes on to the next case."""
    claim = 0x0C | ien
    if not after and kind.get("granted"):
        problems.append("after the kill: no register write, where the kernel grants the dead "
                        "session's claim while its watcher is stopped")
        return
    if not after:
        notes.append("after the kill: no register write (the watcher let the dead session's "
                     "file go before the holder let go)")
        return
    values = [a[:3] for a in after]
    allowed = [guest.W(CONTROL, claim)] + safe
    if any(v not in allowed for v in values) or values[-2:] != safe:
        problems.append("after the kill: " + ", ".join(guest.describe(v) for v in values)
                        + f"; expected nothing, or claims' control writes ({claim:02X}) ended "
                          f"by control {safe[0][2]:02X} then data 00")
        return
    grants = [a[3] for a in after if a[:3] == guest.W(CONTROL, claim)] or [kill]
    runs = kill + holder_times.get("continued", 0) / 1000  # the watcher can act from then
    since = max(grants[0], runs)
    took = after[-1][3] - since
    notes.append(f"after the kill: {', '.join(guest.describe(v) for v in values)}; the safe "
                 f"state {took * 1000:.1f} ms after the "
                 + ("watcher's continue" if runs > grants[0] else "first claim write"))
    if took > kind["within"]:
        problems.append(f"the supply stood enabled {took * 1000:.1f} ms, not within "
                        f"{kind['within'] * 1000:.0f} ms")


def check_case(args):
    name = args.case
    status, console, paths = guest.case_outputs(args.work, "run_watcher")
    if status is not None:
        return status
    case = CASES[name]
    kind = KINDS[case["kind"]]
    ien = guest.interrupt_enable(console) if case["ppdev"] else 0
    if kind.get("grant"):
        # Listed again once parport_pc is loaded anew without the interrupt.
        listed = re.findall(r"@@PARPORT parport0 [^@]*@@", console)
        if len(listed) != 2 or guest.interrupt_enable(listed[-1]):
            problems.append("the guest did not list parport0 again without its interrupt "
                            "before the grant cases")
        ien = 0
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
        check_watcher(console, name, case["ppdev"], problems, notes)
    if kind.get("same_watcher") or kind.get("new_watcher"):
        pair = re.search(rf"@@WATCHERS {re.escape(name)} (\d+) (\d+)@@", console)
        if not pair:
            problems.append("the guest did not name the watcher before and after")
        elif kind.get("same_watcher") and pair.group(1) != pair.group(2):
            problems.append(f"the watcher {pair.group(1)} ended on the signal ({pair.group(2)} "
                            f"watches now)")
        elif kind.get("same_watcher"):
            notes.append(f"the watcher {pair.group(1)} outlived the signal")
        elif pair.group(1) == pair.group(2):
            problems.append(f"the watcher {pair.group(1)} was not replaced")
        else:
            notes.append(f"the killed watcher {pair.group(1)} replaced by {pair.group(2)}")
            check_watcher(console, name, case["ppdev"], problems, notes, last=True)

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
    if case["ppdev"] and not kind.get("held"):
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
    holder_times = {}
    if kind.get("held") or kind.get("grant") or case["kind"] == "kill-copy":
        holder = re.search(rf"@@HOLDER {re.escape(name)} (\d+) ([^@]*)@@", console)
        if not holder or holder.group(1) != "0":
            problems.append("the other program on the port failed: "
                            + (holder.group(2) if holder else "no result"))
        else:
            holder_times = {k: int(v) for k, v in re.findall(r"(\w+) (-?\d+)", holder.group(2))}
    if "within" in kind and kind.get("held"):
        ended = holder_times.get("ended", -1)
        if not 0 <= ended <= kind["within"] * 1000:
            problems.append(f"lptmenu ended {ended} ms after the signal (-1: not within 2 s), "
                            f"not within {kind['within'] * 1000:.0f} ms")
        else:
            notes.append(f"lptmenu ended {ended} ms after the signal")
    if kind.get("grant"):
        check_grant(case, kind, after, kill, holder_times, ien, safe, problems, notes)
    elif kind.get("held"):
        if after:
            problems.append("written after the kill, while another program held the port "
                            "and once it let go: "
                            + ", ".join(guest.describe(a[:3]) for a in after))
        else:
            notes.append("after the kill: no register write, the other program's state stood")
    elif kind["watcher"]:
        last = [a[:3] for a in after[-2:]]
        if last != safe:
            problems.append("the last register writes after the kill are "
                            + (", ".join(guest.describe(a) for a in last) or "none")
                            + ", not control 02 then data 00: the board is not left safe")
        else:
            took = after[-1][3] - kill
            notes.append(f"after the kill: {len(after)} register writes, the last control "
                         f"{safe[0][2]:02X} then data 00, "
                         f"{took * 1000:.1f} ms after the kill's marker")
            if "within" in kind and took > kind["within"]:
                problems.append(f"the safe state came {took * 1000:.1f} ms after the kill, not "
                                f"within {kind['within'] * 1000:.0f} ms")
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
                                    {"--lptmenu": "statically linked lptmenu",
                                     "--port-holder": "the static helper qemu-port-holder"},
                                    timeout=420)
    return boot(args) if args.boot else check_case(args)


if __name__ == "__main__":
    sys.exit(main())
