#!/usr/bin/env python3
"""lptmenu's refusals on Debian's kernel inside QEMU: one boot, several cases.

The guest is the one of guest.py (QEMU's `pc` machine, its parallel port
at 0x378 declared by the firmware as PNP0400, a busybox initramfs with the
kernel's parport, parport_pc and ppdev modules and a static lptmenu). Its
init works through these cases in order, each run bracketed by its own pair
of markers (one byte written to 0x37F, see guest.py), its standard output
on the serial console (a terminal) and its standard error in a file:

  no-driver    no parport module loaded; lptmenu as an ordinary user (uid
               1000, gid 1000, no other groups, so no capabilities): the
               kernel shows it no I/O port claims, so direct I/O is refused
               before ioperm -> exit 3.
  direct-busy  no parport module; a first lptmenu (root, standard input a
               fifo the guest keeps open) drives the port by direct I/O and
               waits at its prompt; a second one (root) finds the port lock
               held, by the first one's pid -> exit 4.
  direct-removed  while the first one still holds it, the lock file is
               removed; a second one (root) makes a new one, but finds the
               first still holding the lock on the removed file -> exit 4.
               Then "9" goes down the fifo and the first must end with
               status 0 and the exit sequence.
  direct-ppdev another first lptmenu drives the port by direct I/O; under
               it parport, parport_pc and ppdev are loaded (between markers
               of their own: parport_pc's probe writes the port); a second
               one (root) finds the port through ppdev, but the lock held
               -> exit 4, the ppdev device never opened. Then the first
               gets "9" and the modules are unloaded again.
  no-ppdev     parport and parport_pc loaded, ppdev not: the kernel's driver
               has the port, there is no /dev/parport0; lptmenu as root must
               not drive the port under the driver -> exit 2.
  arguments    ppdev loaded, the port free: root runs lptmenu --help, then
               --version, then --bogus (which must exit 64) -> exit 0, the
               usage and the version on standard output, one usage error on
               standard error. Answering its command line, lptmenu must
               not claim the port (a claim writes the control register)
               nor make its start-up writes.
  permission   ppdev loaded, /dev/parport0 root:lp mode 0660, the ordinary
               user (not in lp) -> exit 3, the message naming the group lp.
  busy         a first lptmenu (root) has claimed the port through ppdev,
               exclusively, and waits at its prompt; a second one (root)
               -> exit 4.
  no-files     while that first one still holds the port, root with the
               open-file limit at 3: nothing can be looked up, which is no
               answer -> exit 5. Then the first one gets "9".

With --without-port the boot is of the same machine without its parallel
port (QEMU's -parallel none), for one case:

  no-port-declared  root, no parport module: neither the kernel nor the
                    firmware knows a port -> exit 2, and nothing reaches
                    0x378 to 0x37F (QEMU traces such accesses to its
                    unassigned I/O space).

Each refusal must give its exit status, one "lptmenu: ..." message on
standard error with its key phrase and advice, nothing on standard output,
and no access at all to the port (0x378 to 0x37F) between its markers;
the arguments case the same, with its own outputs.

Two steps, so that CTest can report each case:
  run_refusals.py --boot --work DIR ...      boots once, keeps the console
                                             and the trace in DIR
  run_refusals.py --case NAME --work DIR     checks one case from DIR

Exit status: 0 pass, 1 fail, 77 skipped (QEMU, busybox or the kernel not
there outside CI, as for guest.py; a case is skipped when its boot was).
"""

import os
import re
import shutil
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import guest  # noqa: E402
from guest import CONTROL, EXIT, STARTUP, result, tagged, window, with_ien  # noqa: E402

USER, GROUP = 1000, 1000
PORT_GROUP, PORT_GROUP_ID = "lp", 7

# The first lptmenu of a busy case, "direct" by direct I/O and "ppdev"
# through ppdev: its markers (before it starts, after it ended) and the cases
# run while it holds the port.
HOLDERS = {
    "direct": {"marks": (0xB1, 0xB2), "during": ["direct-busy", "direct-removed"]},
    # Its "load" markers bracket the modules' loading while it runs.
    "direct-late": {"marks": (0xB5, 0xB6), "load": (0xB7, 0xB8), "during": ["direct-ppdev"]},
    "ppdev": {"marks": (0xA7, 0xA8), "during": ["busy", "no-files"]},
}

# name: markers, exit status, who runs it, phrases the message must hold,
# phrases it must not.
CASES = {
    "no-driver": {
        "marks": (0xA1, 0xA2), "status": 3, "user": True,
        "says": ["permission refused for direct I/O on the parallel port at 0x378",
                 "firmware: 00:03 PNP0400 io 0x378-0x37f",
                 "/proc/ioports shows this user no addresses",
                 "Run lptmenu as root (sudo lptmenu)",
                 "load the parport_pc and ppdev modules (sudo modprobe -a parport_pc ppdev)",
                 "lptmenu-sim"],
        "never": ["ioperm"],
    },
    "direct-busy": {
        "marks": (0xAB, 0xAC), "status": 4, "user": False,
        "says": ["the parallel port at 0x378 is busy, driven by another program",
                 "direct I/O lock: /run/lptmenu/port-0x378.lock is locked by pid ",
                 " (lptmenu)",
                 "Stop the other lptmenu",
                 "lptmenu-sim"],
        "never": ["ioperm"],
    },
    "direct-removed": {
        "marks": (0xB3, 0xB4), "status": 4, "user": False,
        "says": ["the parallel port at 0x378 is busy, driven by another program",
                 "direct I/O lock: pid ",
                 " (lptmenu) holds the lock on /run/lptmenu/port-0x378.lock, which has been "
                 "removed since",
                 "Stop the other lptmenu",
                 "lptmenu-sim"],
        "never": ["ioperm"],
    },
    "direct-ppdev": {
        "marks": (0xB9, 0xBA), "status": 4, "user": False,
        "says": ["the parallel port at 0x378 is busy, driven by another program by direct I/O",
                 "parport driver: parport0 at 0x378",
                 "direct I/O lock: /run/lptmenu/port-0x378.lock is locked by pid ",
                 "Stop the other lptmenu",
                 "lptmenu-sim"],
        "never": ["ioperm", "PPCLAIM", "/dev/parport0"],
    },
    "no-ppdev": {
        "marks": (0xA3, 0xA4), "status": 2, "user": False,
        "says": ["the parallel port at 0x378 is parport0 of the kernel's parport driver, but "
                 "there is no ppdev device for it",
                 "opening /dev/parport0: No such file or directory",
                 "Load the ppdev module (modprobe ppdev)",
                 "lptmenu-sim"],
        # Root needs no sudo.
        "never": ["ioperm", "direct I/O", "sudo"],
    },
    "arguments": {
        "marks": (0xBB, 0xBC), "status": 0, "user": False,
        "stdout": [r"Usage: lptmenu \[--help \| --version\]\n",
                   r"\nlptmenu \d+\.\d+\n$"],
        "stderr": 'lptmenu: unknown argument "--bogus"; it takes only --help or --version\n',
    },
    "permission": {
        "marks": (0xA5, 0xA6), "status": 3, "user": True,
        "says": ["permission refused for the parallel port at 0x378",
                 "opening /dev/parport0: Permission denied",
                 f"Join the group that owns /dev/parport0, {PORT_GROUP} "
                 f"(sudo usermod -aG {PORT_GROUP} \"$(id -un)\")",
                 "log in again",
                 "lptmenu-sim"],
        # The port is there: falling back to direct I/O would fight over it.
        "never": ["ioperm", "direct I/O"],
    },
    "busy": {
        "marks": (0xA9, 0xAA), "status": 4, "user": False,
        "says": ["the parallel port at 0x378 is busy, held by another program",
                 "claiming the port on /dev/parport0 failed (PPCLAIM)",
                 "Stop the program that holds /dev/parport0 and run lptmenu again",
                 "lptmenu-sim"],
        "never": ["ioperm", "direct I/O"],
    },
    "no-port-declared": {
        "marks": (0xA0, 0xAF), "status": 2, "user": False, "without_port": True,
        "says": ["no parallel port at 0x378.\n",
                 "parport driver: /proc/sys/dev/parport does not exist (the kernel's parport "
                 "driver is not loaded)",
                 "firmware: /sys/bus/pnp/devices declares no parallel port (PNP0400, PNP0401)",
                 "No port was touched",
                 "(modprobe -a parport_pc ppdev)",
                 "Module parport_pc not found",
                 "lptmenu-sim"],
        "never": ["ioperm", "sudo"],
    },
    "no-files": {
        "marks": (0xAD, 0xAE), "status": 5, "user": False,
        "says": ["could not tell whether the parallel port at 0x378 may be used",
                 "listing /proc/sys/dev/parport: Too many open files",
                 "Raise the limit on open files (ulimit -n)",
                 "lptmenu-sim"],
        "never": ["ioperm", "no parallel port"],
    },
}

# securityfs holds the kernel's lockdown state, which the guest reports.
PRELUDE = guest.PRELUDE + r"""mount -t securityfs securityfs /sys/kernel/security
# run NAME BEGIN END COMMAND...: COMMAND with the session on standard input
# and its standard output on the console, between the two markers, bounded.
run() {
  name=$1 begin=$2 end=$3
  shift 3
  echo "@@STDOUT-BEGIN $name@@"
  mark $begin
  timeout 20 "$@" </session 2>/stderr.$name
  status=$?
  mark $end
  echo "@@STDOUT-END $name@@"
  report $name $status
}
# hold NAME BEGIN: a first lptmenu (root) reading from a fifo on fd 3, once
# it waits at its prompt (it has the port and made its start-up accesses).
hold() {
  rm -f /holder.in /holder.out /holder.err
  mkfifo /holder.in
  exec 3<>/holder.in
  mark $2
  timeout 60 /lptmenu <&3 >/holder.out 2>/holder.err &
  holder=$!
  wait_for "Enter Your Selection" /holder.out
}
# release NAME END: "9" to the first lptmenu, and what it did.
release() {
  echo 9 >&3
  wait $holder
  status=$?
  exec 3>&-
  mark $2
  echo "@@HOLDER-OUT $1 $(tr '\n' ' ' </holder.out)@@"
  report holder-$1 $status /holder.err
}
[ -t 1 ] && echo "@@CONSOLE-IS-TERMINAL@@"
"""

CASES_SCRIPT = r"""echo "@@LOCKDOWN $(cat /sys/kernel/security/lockdown 2>&1)@@"
echo "@@USER $(/drop_root @USER@ @GROUP@ /bin/id)@@"

run no-driver @NO_DRIVER@ /drop_root @USER@ @GROUP@ /lptmenu

hold direct @DIRECT_BEGIN@
echo "@@LOCK-HELD $(stat -c '%a %u %n' /run/lptmenu /run/lptmenu/* | tr '\n' ' ')@@"
run direct-busy @DIRECT_BUSY@ /lptmenu
rm /run/lptmenu/port-0x378.lock
run direct-removed @DIRECT_REMOVED@ /lptmenu
release direct @DIRECT_END@

hold direct-late @DIRECT_LATE_BEGIN@
mark @DIRECT_LATE_LOAD_BEGIN@
load_modules parport parport_pc ppdev || echo "@@MODULES-FAILED@@"
mark @DIRECT_LATE_LOAD_END@
echo "@@PPDEV-UNDER-DIRECT $(ls /dev | grep parport | tr '\n' ' ')@@"
run direct-ppdev @DIRECT_PPDEV@ /lptmenu
release direct-late @DIRECT_LATE_END@
rmmod ppdev parport_pc parport || echo "@@MODULES-FAILED@@"

load_modules parport parport_pc || echo "@@MODULES-FAILED@@"
list_parports
echo "@@PORTS-WITHOUT-PPDEV $(ls /dev | grep parport | tr '\n' ' ')@@"
run no-ppdev @NO_PPDEV@ /lptmenu

load_modules ppdev || echo "@@MODULES-FAILED@@"
chown 0:@PORT_GROUP_ID@ /dev/parport0 && chmod 0660 /dev/parport0
echo "@@NODE $(ls -ln /dev/parport0 | awk '{ print $1, $3, $4 }')@@"
run arguments @ARGUMENTS@ sh -c \
  '/lptmenu --help && /lptmenu --version && { /lptmenu --bogus; [ $? -eq 64 ]; }'
run permission @PERMISSION@ /drop_root @USER@ @GROUP@ /lptmenu

hold ppdev @PPDEV_BEGIN@
echo "@@HOLDER-CLAIM $(cat /proc/sys/dev/parport/parport0/devices/active)@@"
run busy @BUSY@ /lptmenu
run no-files @NO_FILES@ sh -c 'ulimit -n 3 && exec /lptmenu'
release ppdev @PPDEV_END@
echo "@@DONE@@"
poweroff -f
"""

# The same machine without its parallel port (QEMU's -parallel none): the
# firmware declares none, no driver knows one; lptmenu as root.
WITHOUT_PORT_SCRIPT = r"""echo "@@PNP-IDS $(cat /sys/bus/pnp/devices/*/id | tr '\n' ' ')@@"
run no-port-declared @NO_PORT_DECLARED@ /lptmenu
echo "@@DONE@@"
poweroff -f
"""


def init_script(without_port=False):
    values = guest.case_marks(CASES)
    for name, holder in HOLDERS.items():
        key = name.upper().replace("-", "_")
        values[f"{key}_BEGIN"], values[f"{key}_END"] = holder["marks"]
        if "load" in holder:
            values[f"{key}_LOAD_BEGIN"], values[f"{key}_LOAD_END"] = holder["load"]
    values.update(USER=USER, GROUP=GROUP, PORT_GROUP_ID=PORT_GROUP_ID)
    return guest.fill(PRELUDE + (WITHOUT_PORT_SCRIPT if without_port else CASES_SCRIPT),
                          values)


def build_initramfs(work, args):
    root = guest.lay_out_root(work, args, extra_dirs=("etc",))
    shutil.copy(args.drop_root, os.path.join(root, "drop_root"))
    # The user is in no group but its own; lptmenu reads this file to name
    # the group that owns /dev/parport0.
    with open(os.path.join(root, "etc", "group"), "w") as f:
        f.write(f"root:x:0:\n{PORT_GROUP}:x:{PORT_GROUP_ID}:\nlab:x:{GROUP}:\n")
    return guest.pack_initramfs(root, work, args.cpio, init_script(args.without_port))


def check_terminal(console, problems):
    if "@@CONSOLE-IS-TERMINAL@@" not in console:
        problems.append("the guest's console is no terminal: a program's screen output "
                        "would not be seen as it is on a terminal")


def boot(args):
    """Boots the guest once; keeps console.log and trace.log in args.work."""
    # Without the port, every access to the I/O space is traced.
    options = {"parallel": "none",
               "events_traced": ("memory_region_ops_write", "memory_region_ops_read")} \
        if args.without_port else {}
    return guest.boot_once(args, "run_refusals", "lptmenu's refusals under QEMU", "refusals",
                               build_initramfs, [args.lptmenu, args.drop_root],
                               check_console=check_terminal, **options)


IO_LINE = re.compile(r"memory_region_ops_(read|write) cpu \S+ mr \S+ addr 0x([0-9a-f]+) "
                     r"value 0x([0-9a-f]+) size \d+ name '([^']*)'")


def read_io_trace(path):
    """Every I/O access to 0x378 to 0x37F from QEMU's trace of all memory
    region accesses, as guest.read_trace gives them (offsets from
    0x378): with no port there, whatever reaches those addresses is traced
    as an access to the unassigned "io" region."""
    accesses = []
    with open(path, errors="replace") as f:
        for line in f:
            match = IO_LINE.search(line)
            if match and match.group(4) in ("io", "parallel") and \
                    0x378 <= int(match.group(2), 16) <= 0x37F:
                accesses.append((match.group(1), int(match.group(2), 16) - 0x378,
                                 int(match.group(3), 16)))
    return accesses


def check_status(name, console, problems, notes):
    case = CASES[name]
    status = result(console, name)
    if status is None:
        problems.append(f"the guest reported no exit status for {name}")
    elif status != case["status"]:
        problems.append(f"exit status {status}, expected {case['status']}")
    else:
        notes.append(f"exit status {status}")


def check_no_access(name, trace, problems, notes):
    begin, end = CASES[name]["marks"]
    accesses = window(trace, begin, end, problems, f"around {name}")
    if accesses:
        problems.append(f"{len(accesses)} port access(es) while lptmenu ran: "
                        + ", ".join(guest.describe(a) for a in accesses[:8]))
    elif accesses is not None:
        notes.append(f"no port access between the markers {begin:02X} and {end:02X}")
    return accesses


def check_answers(name, console, trace, problems, notes):
    """lptmenu's answers to its command line, where it could have the port."""
    case = CASES[name]
    check_status(name, console, problems, notes)
    stdout = tagged(console, "STDOUT", name)
    if stdout is None:
        problems.append("no standard output section on the console")
    else:
        missing = [p for p in case["stdout"] if not re.search(p, stdout)]
        if missing:
            problems.append("standard output\n" + stdout.rstrip()
                            + "".join(f"\nlacks {p!r}" for p in missing))
        else:
            notes.append("standard output: " + stdout.rstrip().replace("\n", "\n    "))
    stderr = tagged(console, "STDERR", name)
    if stderr != case["stderr"]:
        problems.append(f"standard error is {stderr!r}, expected {case['stderr']!r}")
    check_no_access(name, trace, problems, notes)


def check_refusal(name, console, trace, problems, notes):
    case = CASES[name]
    check_status(name, console, problems, notes)

    stderr = tagged(console, "STDERR", name)
    if stderr is None:
        problems.append("no standard error reported by the guest")
    elif not stderr.strip():
        problems.append("no message on standard error")
    else:
        if not stderr.startswith("lptmenu: ") or stderr.count("lptmenu:") != 1 \
                or not stderr.endswith("\n"):
            problems.append("standard error is not one message \"lptmenu: ...\":\n" + stderr)
        # The message is wrapped at 80 columns; its phrases are looked for
        # with the wrapped lines joined again.
        text = stderr.replace("\n    ", " ")
        long_lines = [line for line in stderr.splitlines() if len(line) > 80 and " " in line.strip()]
        if long_lines:
            problems.append("lines over 80 columns:\n" + "\n".join(long_lines))
        missing = [p for p in case["says"] if p not in text]
        unwanted = [p for p in case["never"] if p in text]
        if missing or unwanted:
            problems.append("the message\n" + stderr.rstrip()
                            + "".join(f"\nlacks \"{p}\"" for p in missing)
                            + "".join(f"\nshould not say \"{p}\"" for p in unwanted))
        else:
            notes.append("message: " + stderr.rstrip().replace("\n", "\n    "))

    stdout = tagged(console, "STDOUT", name)
    if stdout is None:
        problems.append("no standard output section on the console")
    elif stdout:
        problems.append(f"{len(stdout)} characters on standard output (the screen): "
                        f"{stdout[:200]!r}")
    else:
        notes.append("nothing on standard output (a terminal)")
    return check_no_access(name, trace, problems, notes)


def check_holder(name, console, trace, problems, notes):
    """The first lptmenu of a busy case: it held the port (through ppdev, or
    by direct I/O with the lock), sat at its prompt while the other cases
    ran, then ended on "9"."""
    holder = HOLDERS[name]
    ppdev = name == "ppdev"
    if ppdev:
        claim = re.search(r"@@HOLDER-CLAIM ([^@]*)@@", console)
        active = claim.group(1).strip() if claim else ""
        if not active or active == "none":
            problems.append(f"the first lptmenu had not claimed the port when the second ran "
                            f"(devices/active: {active or 'not read'!r})")
        else:
            notes.append(f"first lptmenu held the port (parport0 devices/active: {active})")
    elif name == "direct":
        # The folder root's and closed to others' writes, the file root's
        # and closed to others entirely.
        lock = re.search(r"@@LOCK-HELD ([^@]*)@@", console)
        seen = lock.group(1).split() if lock else []
        if seen != ["755", "0", "/run/lptmenu", "600", "0", "/run/lptmenu/port-0x378.lock"]:
            problems.append("the lock is not /run/lptmenu (755, root's) holding "
                            "port-0x378.lock (600, root's) while the first lptmenu ran: "
                            + (lock.group(1) if lock else "not reported"))
        else:
            notes.append("lock: /run/lptmenu 755 root, port-0x378.lock 600 root")
    status = result(console, "holder-" + name)
    if status != 0:
        problems.append(f"the first lptmenu ended with status {status}, expected 0 after \"9\"")
    stderr = tagged(console, "STDERR", "holder-" + name)
    if stderr:
        problems.append("the first lptmenu wrote to standard error:\n" + stderr)
    shown = re.search(rf"@@HOLDER-OUT {name} ([^@]*)@@", console)
    shown = shown.group(1) if shown else ""
    for text in ("Enter Your Selection", "Port Status = Powered Down"):
        if text not in shown:
            problems.append(f"the first lptmenu's screen lacks {text!r}")

    # Its accesses: (under ppdev, the kernel's claim writes, then) its
    # start-up before the cases run meanwhile; nothing during them; its exit
    # sequence after.
    ien = guest.interrupt_enable(console) if ppdev else 0
    first, last = holder["marks"]
    during = [CASES[case]["marks"] for case in holder["during"]]
    start_end = holder["load"][0] if "load" in holder else during[0][0]
    before = window(trace, first, start_end, problems, "of the first lptmenu's start")
    if "load" in holder:
        # The modules' own accesses (parport_pc probes the port) are theirs;
        # nothing may come between their loading and the case.
        loaded = window(trace, holder["load"][1], during[0][0], problems, "after the modules")
        if loaded:
            problems.append("port accesses between the modules' loading and the case: "
                            + ", ".join(guest.describe(a) for a in loaded[:8]))
        elif loaded is not None:
            notes.append("no port access between the modules' loading and the case")
    after = window(trace, during[-1][1], last, problems, "of the first lptmenu's end")
    between_cases = [window(trace, during[i][1], during[i + 1][0], problems, "between cases")
                     for i in range(len(during) - 1)]
    if before is None or after is None or None in between_cases:
        return
    if any(between_cases):
        problems.append("port accesses between the cases run while the first lptmenu waited")
    startup, exit_sequence = with_ien(STARTUP, ien), with_ien(EXIT, ien)
    kernel = before[:-len(startup)]
    if before[-len(startup):] != startup or \
            any(a[:2] != ("write", CONTROL) for a in kernel) or \
            (kernel and not ppdev):
        problems.append("the first lptmenu's accesses before the other runs are not "
                        + ("the kernel's claim writes and " if ppdev else "")
                        + "its start-up: "
                        + ", ".join(guest.describe(a) for a in before[:10]))
    if after != exit_sequence:
        problems.append("the first lptmenu's accesses after the other runs are not its exit "
                        "sequence: " + ", ".join(guest.describe(a) for a in after[:10]))
    if before[-len(startup):] == startup and after == exit_sequence:
        notes.append(f"first lptmenu ({name}): {len(kernel)} claim write(s) and its start-up "
                     f"before the other runs, its exit sequence (control {0x02 | ien:02X}, "
                     f"data 00) after")


def check_case(args):
    name = args.case
    work = args.work
    status, console, paths = guest.case_outputs(work, "run_refusals")
    if status is not None:
        return status
    trace = read_io_trace(paths["trace.log"]) if CASES[name].get("without_port") \
        else guest.read_trace(paths["trace.log"])

    problems, notes = [], []
    user = re.search(r"@@USER ([^@]*)@@", console)
    user = user.group(1).strip() if user else "not reported"
    if CASES[name]["user"]:
        # busybox id names the groups from /etc/group (gid 1000 is "lab") and
        # lists no supplementary groups when there are none.
        if not re.fullmatch(rf"uid={USER} gid={GROUP}(\(lab\))?( groups={GROUP}(\(lab\))?)?", user):
            problems.append(f"the guest's ordinary user is not uid {USER} gid {GROUP} in no "
                            f"other group: {user}")
        else:
            notes.append(f"run as {user}")
    if name == "no-driver" and \
            re.search(r"@@PARPORT ", console[:console.find("@@RESULT no-driver")]):
        problems.append("a parallel port was listed before the modules were loaded")
    if name == "no-ppdev":
        ports = re.search(r"@@PORTS-WITHOUT-PPDEV ([^@]*)@@", console)
        parport = re.search(r"@@PARPORT parport0 base=(\d+)", console)
        if not parport or int(parport.group(1)) != 0x378:
            problems.append("the guest kernel lists no parport0 at 0x378")
        if ports is None or ports.group(1).strip():
            problems.append("/dev has parport nodes before ppdev was loaded: "
                            + (ports.group(1) if ports else "not reported"))
    if name == "no-port-declared":
        ids = re.search(r"@@PNP-IDS ([^@]*)@@", console)
        if not ids or "PNP040" in ids.group(1):
            problems.append("the machine without a port still declares one: "
                            + (ids.group(1) if ids else "not reported"))
    if name == "direct-ppdev":
        nodes = re.search(r"@@PPDEV-UNDER-DIRECT ([^@]*)@@", console)
        if not nodes or "parport0" not in nodes.group(1).split():
            problems.append("no /dev/parport0 after ppdev was loaded under the direct-I/O "
                            "lptmenu: " + (nodes.group(1) if nodes else "not reported"))
        else:
            notes.append("/dev/parport0 there, the port listed by the kernel's driver")
    if name == "permission":
        node = re.search(r"@@NODE ([^@]*)@@", console)
        if not node or node.group(1).split() != ["crw-rw----", "0", str(PORT_GROUP_ID)]:
            problems.append(f"/dev/parport0 is not crw-rw---- 0:{PORT_GROUP_ID}: "
                            + (node.group(1) if node else "not reported"))
        else:
            notes.append(f"/dev/parport0: {node.group(1)}")
    answers = "stdout" in CASES[name]  # a case of answers, not a refusal
    if answers:
        check_answers(name, console, trace, problems, notes)
    else:
        check_refusal(name, console, trace, problems, notes)
    for holder, details in HOLDERS.items():
        if name == details["during"][-1]:
            check_holder(holder, console, trace, problems, notes)

    return guest.report(f"lptmenu under QEMU, {'case' if answers else 'refusal'} "
                        f"\"{name}\"", notes, problems,
                            f"console and trace in {work}")


def main():
    def without_port(parser):
        parser.add_argument("--without-port", action="store_true",
                            help="boot the machine without its parallel port (--boot), for the "
                                 "case no-port-declared")

    args = guest.parse_boot_or_case(
        __doc__, CASES, "folder for the initramfs, console and trace",
        {"--lptmenu": "statically linked lptmenu", "--drop-root": "statically linked drop_root"},
        timeout=150, add_options=without_port)
    return boot(args) if args.boot else check_case(args)


if __name__ == "__main__":
    sys.exit(main())
