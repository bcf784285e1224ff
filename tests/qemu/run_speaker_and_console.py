#!/usr/bin/env python3
"""lptmenu's exit tones and its screen on the Linux console, on Debian's
kernel inside QEMU: one boot, several cases.

The guest is the one of guest.py with no parport module loaded (lptmenu
drives the firmware's port by direct I/O) and the PC speaker's modules,
pcspkr and evdev. QEMU records its emulated speaker to a wav file
(-M pc,pcspk-audiodev=... -audiodev wav,...) and traces every I/O write
(memory_region_ops_write, with host time stamps). The guest's init runs, in
order, each between its own markers (one byte written to 0x37F, see
guest.py):

  input-device   session "9", tones through the pcspkr input device
                 (/dev/input/by-path/platform-pcspkr-event-spkr, the link
                 udev would make, made by the init);
  second-signal  lptmenu at its prompt; SIGTERM starts the exit sequence,
                 and a second SIGTERM 1.5 s later, during the second tone,
                 must end the tones at once: silence, no further tone;
  console        the session 1 7 4 5 0 8 9 on the kernel's own console tty1
                 (its controlling terminal) with no input device linked, so
                 the tones go through the console tone ioctl; each line is
                 typed when lptmenu waits for it (console_typist), and the
                 screens it printed from /dev/vcsa1 are compared with the
                 libvterm tests' expected screens by qemu_console_screens;
  console-kill   lptmenu writing to tty1, still with no input device: "9",
                 then SIGKILL half a second into the first tone, which
                 sounds through the console: the watcher, which knows the
                 program's console, silences it.

Frequencies come from the recorded samples (QEMU's wav writer records only
while the speaker sounds, so the file holds the tones back to back); timing
comes from the trace of the writes to the timer chip (0x42, 0x43) and port
0x61: a tone sounds from the write that sets its count with the speaker on
(0x61 bits 0 and 1) until the next count or the speaker off. Each full tone
must be 700, 900 and 1100 Hz within 1 % in that order, each 1 s within 2 %,
then silence to the end of the run.

Two steps, so that CTest can report each case:
  run_speaker_and_console.py --boot --work DIR ...   boots once
  run_speaker_and_console.py --case NAME --work DIR  checks one case

Exit status: 0 pass, 1 fail, 77 skipped (as for guest.py).
"""

import os
import re
import shutil
import sys
import wave

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import guest  # noqa: E402
from guest import MARK_OFFSET  # noqa: E402

MODULES = ("pcspkr", "evdev")
PIT_HZ = 1193182
TONES = [700, 900, 1100]
TONE_SECONDS = 1.0
PITCH_TOLERANCE = 0.01
LENGTH_TOLERANCE = 0.02
# The second signal must silence the speaker this soon after the guest's
# marker written right before it sends the signal.
SILENCE_WITHIN = 0.05
SECOND_SIGNAL_AFTER = 1.5  # seconds after the first

CASES = {
    "input-device": {"marks": (0xC1, 0xC2), "status": 0, "tones": 3},
    "second-signal": {"marks": (0xC3, 0xC5), "status": 128 + 15, "tones": 2},
    "console": {"marks": (0xC6, 0xC7), "tones": 3},
    "console-kill": {"marks": (0xC8, 0xCA), "status": 128 + 9, "tones": 1},
}
KILL_MARK = 0xC9  # right before the kill during the console's tone
# The watcher notices the death and silences the console this soon after
# the kill's marker (the tone would otherwise go on; the kill comes half a
# second into a tone of a second).
SILENCED_WITHIN = 0.2
SIGNAL_MARK = 0xC4  # right before the second signal
SESSION = "1745089"

INIT_SCRIPT = guest.PRELUDE + r"""load_modules pcspkr evdev || echo "@@MODULES-FAILED@@"
link_pc_speaker
echo "@@SPEAKER $(readlink /dev/input/by-path/platform-pcspkr-event-spkr)@@"
echo 9 >/nine

mark @INPUT_BEGIN@
/lptmenu </nine >/dev/null 2>/stderr.input-device
status=$?
mark @INPUT_END@
report input-device $status

mkfifo /signal.in
exec 3<>/signal.in
/lptmenu <&3 >/signal.out 2>/stderr.second-signal &
pid=$!
wait_for "Enter Your Selection" /signal.out
mark @SIGNAL_BEGIN@
kill -TERM $pid
usleep @SECOND_AFTER_US@
mark @SIGNAL_MARK@
kill -TERM $pid
wait $pid
status=$?
exec 3>&-
mark @SIGNAL_END@
report second-signal $status

# The console: no input device, so the tones take the console tone ioctl.
rm /dev/input/by-path/platform-pcspkr-event-spkr
echo "@@TTY1-SIZE $(stty -F /dev/tty1 size)@@"
[ "$(stty -F /dev/tty1 size)" = "25 80" ] || stty -F /dev/tty1 rows 25 cols 80
mark @CONSOLE_BEGIN@
/console_typist /dev/tty1 /dev/vcsa1 /stderr.console @SESSION@ /lptmenu
status=$?
mark @CONSOLE_END@
echo "@@TYPIST $status@@"
stderr_of console /stderr.console

mkfifo /kill.in
exec 4<>/kill.in
mark @KILL_BEGIN@
/lptmenu <&4 >/dev/tty1 2>/stderr.console-kill &
pid=$!
sleep 1
echo 9 >&4
sleep 0.5
mark @KILL_MARK@
kill -KILL $pid
wait $pid
status=$?
exec 4>&-
sleep 0.5
mark @KILL_END@
report console-kill $status
echo "@@DONE@@"
poweroff -f
"""


def init_script():
    values = {
        "INPUT_BEGIN": CASES["input-device"]["marks"][0],
        "INPUT_END": CASES["input-device"]["marks"][1],
        "SIGNAL_BEGIN": CASES["second-signal"]["marks"][0],
        "SIGNAL_MARK": SIGNAL_MARK,
        "SIGNAL_END": CASES["second-signal"]["marks"][1],
        "CONSOLE_BEGIN": CASES["console"]["marks"][0],
        "CONSOLE_END": CASES["console"]["marks"][1],
        "SECOND_AFTER_US": int(SECOND_SIGNAL_AFTER * 1_000_000),
        "SESSION": SESSION,
        "KILL_BEGIN": CASES["console-kill"]["marks"][0],
        "KILL_MARK": KILL_MARK,
        "KILL_END": CASES["console-kill"]["marks"][1],
    }
    return guest.fill(INIT_SCRIPT, values)


def build_initramfs(work, args):
    root = guest.lay_out_root(work, args, modules=MODULES)
    shutil.copy(args.typist, os.path.join(root, "console_typist"))
    return guest.pack_initramfs(root, work, args.cpio, init_script())


def boot(args):
    wav = os.path.join(args.work, "speaker.wav")
    return guest.boot_once(
        args, "run_speaker_and_console", "lptmenu's tones and console under QEMU", "speaker",
        build_initramfs, [args.lptmenu, args.typist],
        outputs=("console.log", "trace.log", "speaker.wav"), modules=MODULES,
        modules_failed="pcspkr or evdev", kept="console, trace and recording",
        machine="pc,pcspk-audiodev=spk",
        extra=["-audiodev", "wav,id=spk,path=" + wav, "-msg", "timestamp=on"],
        events_traced=("memory_region_ops_write",))


# --- the trace ---------------------------------------------------------

WRITE_LINE = re.compile(r"@(\d+)\.(\d+):memory_region_ops_write cpu \S+ mr \S+ "
                        r"addr 0x([0-9a-f]+) value 0x([0-9a-f]+) size \d+ name '([^']*)'")


def read_writes(path):
    """(seconds, address, value) of every I/O write to the timer chip's
    channel 2 and control (0x42, 0x43), port 0x61 and the parallel port."""
    writes = []
    with open(path, errors="replace") as f:
        for line in f:
            match = WRITE_LINE.search(line)
            if not match:
                continue
            address = int(match.group(3), 16)
            if match.group(5) in ("pit", "pcspk", "parallel") and \
                    (address in (0x42, 0x43, 0x61) or 0x378 <= address <= 0x37F):
                writes.append((int(match.group(1)) + int(match.group(2)) / 1e6, address,
                               int(match.group(4), 16)))
    return writes


def tone_spans(writes):
    """The tones the speaker sounded: (start, end, count) for each stretch
    with the speaker on and one count in the timer's channel 2; end is None
    for a tone still sounding at the end of the writes."""
    spans = []
    count = None
    low = None
    loading = False
    on = False
    current = None  # (start, count) of the sounding tone

    def settle(at):
        nonlocal current
        sounding = count if on and count else None
        if current and current[1] != sounding:
            spans.append((current[0], at, current[1]))
            current = None
        if sounding and not current:
            current = (at, sounding)

    for at, address, value in writes:
        if address == 0x43 and (value >> 6) == 2:
            # Channel 2; access mode 3 is the low byte, then the high byte.
            loading, low = (value >> 4) & 3 == 3, None
        elif address == 0x42 and loading:
            if low is None:
                low = value
            else:
                count, loading = low | value << 8, False
                settle(at)
        elif address == 0x61:
            on = value & 3 == 3
            settle(at)
    if current:
        spans.append((current[0], None, current[1]))
    return spans


def marker_times(writes):
    return {value: at for at, address, value in writes if address == 0x378 + MARK_OFFSET}


# --- the recording -----------------------------------------------------

def recorded_pitches(path, block_seconds=0.05):
    """The tones in the recording, in order: (hertz, seconds recorded), each
    measured over its whole stretch of samples. Stretches shorter than three
    blocks (the mixed blocks where one tone gives way to the next) are left
    out."""
    with wave.open(path) as w:
        rate, channels, width = w.getframerate(), w.getnchannels(), w.getsampwidth()
        frames = w.readframes(w.getnframes())
    if width != 2:
        raise guest.Failure(f"the recording has {8 * width}-bit samples, 16 expected")
    samples = memoryview(frames).cast("h")[::channels]
    middle = (max(samples, default=0) + min(samples, default=0)) / 2
    rising = [i for i in range(1, len(samples)) if samples[i - 1] < middle <= samples[i]]

    block = int(rate * block_seconds)
    estimates = []
    edge = 0
    for start in range(0, len(samples) - block + 1, block):
        first = edge
        while edge < len(rising) and rising[edge] < start + block:
            edge += 1
        estimates.append((start, (edge - first) / block_seconds))

    stretches = []  # [first block, last block]
    for n, (_, hertz) in enumerate(estimates):
        if stretches and abs(hertz - estimates[stretches[-1][1]][1]) <= 0.08 * hertz:
            stretches[-1][1] = n
        else:
            stretches.append([n, n])
    tones = []
    for first, last in stretches:
        if last - first + 1 < 3 or estimates[first][1] == 0:
            continue
        # The edges of the stretch's inner blocks, whole periods only.
        begin, end = estimates[first + 1][0], estimates[last][0]
        edges = [i for i in rising if begin <= i < end]
        if len(edges) >= 2:
            tones.append(((len(edges) - 1) * rate / (edges[-1] - edges[0]),
                          (last - first + 1) * block_seconds))
    return tones


# --- the checks --------------------------------------------------------

def case_tones(name, writes, problems):
    """The tone spans between the case's markers."""
    marks = marker_times(writes)
    begin, end = CASES[name]["marks"]
    if begin not in marks or end not in marks:
        problems.append(f"the markers {begin:02X} and {end:02X} of {name} are not in the trace")
        return None, marks
    return [s for s in tone_spans(writes) if marks[begin] <= s[0] <= marks[end]], marks


def check_full_tones(spans, end_mark, problems, notes):
    """Three tones, 700, 900 and 1100 Hz, 1 s each, back to back, then
    silence to end_mark."""
    if len(spans) != len(TONES):
        problems.append(f"{len(spans)} tone(s) in the trace, expected {len(TONES)}: "
                        + describe_spans(spans))
        return
    for (start, end, count), hertz in zip(spans, TONES):
        if end is None:
            problems.append(f"the {hertz} Hz tone never stopped")
            return
        pitch = PIT_HZ / count
        length = end - start
        if abs(pitch - hertz) > PITCH_TOLERANCE * hertz:
            problems.append(f"the timer was set for {pitch:.1f} Hz where {hertz} Hz was due")
        if abs(length - TONE_SECONDS) > LENGTH_TOLERANCE * TONE_SECONDS:
            problems.append(f"the {hertz} Hz tone lasted {length * 1000:.1f} ms, expected "
                            f"{TONE_SECONDS * 1000:.0f} ms within {LENGTH_TOLERANCE:.0%}")
    for (_, end, _), (start, _, _) in zip(spans, spans[1:]):
        if end is not None and start - end > 0.005:
            problems.append(f"{(start - end) * 1000:.1f} ms of silence between two tones")
    notes.append("trace: " + describe_spans(spans) + f"; then silence for the "
                 f"{(end_mark - spans[-1][1]) * 1000:.0f} ms to the end of the run")


def describe_spans(spans):
    return ", ".join(f"{PIT_HZ / c:.1f} Hz for "
                     + (f"{(e - s) * 1000:.1f} ms" if e is not None else "ever")
                     for s, e, c in spans) or "none"


def check_pitches(name, pitches, problems, notes):
    """The case's stretch of the recording: the tones in order, within 1 %."""
    offset = 0
    for case, details in CASES.items():
        if case == name:
            break
        offset += details["tones"]
    mine = pitches[offset:offset + CASES[name]["tones"]]
    wanted = TONES[:CASES[name]["tones"]]
    heard = ", ".join(f"{h:.1f} Hz ({s:.2f} s recorded)" for h, s in mine)
    total = sum(c["tones"] for c in CASES.values())
    if len(pitches) != total:
        problems.append(f"the recording holds {len(pitches)} tones, expected {total} for the "
                        f"whole boot: "
                        + ", ".join(f"{h:.1f} Hz" for h, _ in pitches))
        return
    for (hertz, _), due in zip(mine, wanted):
        if abs(hertz - due) > PITCH_TOLERANCE * due:
            problems.append(f"recorded {hertz:.1f} Hz where {due} Hz was due; heard {heard}")
            return
    notes.append(f"recording: {heard}")


def check_case(args):
    name = args.case
    work = args.work
    status, console, paths = guest.case_outputs(
        work, "run_speaker_and_console", ("console.log", "trace.log", "speaker.wav"))
    if status is not None:
        return status
    writes = read_writes(paths["trace.log"])

    problems, notes = [], []
    if name == "console":
        size = re.search(r"@@TTY1-SIZE ([^@]*)@@", console)
        notes.append("tty1 reports rows and columns: " + (size.group(1) if size else "?"))
        status = re.search(r"@@CONSOLE-STATUS (\d+)@@", console)
        typist = re.search(r"@@TYPIST (\d+)@@", console)
        if not status or status.group(1) != "0":
            problems.append("lptmenu on tty1 ended with "
                            + (status.group(1) if status else "no reported status"))
        if not typist or typist.group(1) != "0":
            problems.append("the typist could not type the whole session (its status "
                            + (typist.group(1) if typist else "not reported") + ")")
        if "@@CONSOLE-TIMEOUT" in console:
            problems.append("lptmenu did not come back to its prompt: "
                            + re.search(r"@@CONSOLE-TIMEOUT ([^@]*)@@", console).group(1))
    else:
        status = guest.result(console, name)
        if status != CASES[name]["status"]:
            problems.append(f"exit status {status}, expected {CASES[name]['status']}")
        else:
            notes.append(f"exit status {status}")
    stderr = guest.tagged(console, "STDERR", name)
    if stderr is None or stderr.strip():
        problems.append("lptmenu wrote to standard error: " + (stderr or "(not reported)").strip())
    if name == "input-device":
        link = re.search(r"@@SPEAKER ([^@]*)@@", console)
        if not link or not link.group(1).startswith("../event"):
            problems.append("no pcspkr input device linked in the guest")
        else:
            notes.append(f"pcspkr input device: {link.group(1)}")

    spans, marks = case_tones(name, writes, problems)
    if spans is not None:
        end_mark = marks[CASES[name]["marks"][1]]
        if name == "second-signal":
            check_second_signal(spans, writes, marks, problems, notes)
        elif name == "console-kill":
            check_killed_tone(spans, marks, problems, notes)
        else:
            check_full_tones(spans, end_mark, problems, notes)
    try:
        check_pitches(name, recorded_pitches(paths["speaker.wav"]), problems, notes)
    except (guest.Failure, wave.Error, EOFError) as failure:
        problems.append(f"the recording cannot be read: {failure}")

    return guest.report(f"lptmenu under QEMU, {name}", notes, problems,
                            f"console, trace and recording in {work}")


def check_second_signal(spans, writes, marks, problems, notes):
    """The first signal starts the exit sequence (supply off, port down,
    tones); the second, during the second tone, silences the speaker at
    once, and no tone follows."""
    begin, end = CASES["second-signal"]["marks"]
    if SIGNAL_MARK not in marks:
        problems.append("the marker before the second signal is not in the trace")
        return
    second = marks[SIGNAL_MARK]
    port = [(a - 0x378, v) for t, a, v in writes if marks[begin] < t < marks[end]
            and a in (0x378, 0x37A)]
    if port != [(2, 0x02), (0, 0x00)]:
        problems.append(f"the exit sequence's register writes (control 02, data 00) are not "
                        f"all that was written: {port}")
    if len(spans) != 2 or any(abs(PIT_HZ / count - due) > PITCH_TOLERANCE * due
                              for (_, _, count), due in zip(spans, TONES)):
        problems.append("expected the 700 Hz tone and the start of the 900 Hz one before the "
                        "second signal: " + describe_spans(spans))
        return
    cut = spans[1][1]
    if cut is None or cut < second:
        problems.append("the 900 Hz tone did not sound until the second signal")
        return
    if cut - second > SILENCE_WITHIN:
        problems.append(f"the speaker went silent {(cut - second) * 1000:.1f} ms after the second "
                        f"signal, expected within {SILENCE_WITHIN * 1000:.0f} ms")
    on_after = [(t, v) for t, a, v in writes
                if a == 0x61 and cut < t < marks[end] and v & 3 == 3]
    if on_after:
        problems.append(f"the speaker was switched on again after the second signal: {on_after}")
    notes.append(f"trace: {describe_spans(spans)}; silent "
                 f"{(cut - second) * 1000:.2f} ms after the marker before the second signal, "
                 f"and to the end of the run")


def check_killed_tone(spans, marks, problems, notes):
    """The 700 Hz tone sounds at the kill and stops soon after it, by the
    watcher's hand, and nothing sounds after."""
    if KILL_MARK not in marks:
        problems.append("the marker before the kill is not in the trace")
        return
    kill = marks[KILL_MARK]
    at_kill = [s for s in spans if s[0] < kill and (s[1] is None or s[1] > kill)]
    if len(spans) != 1 or len(at_kill) != 1:
        problems.append("expected the 700 Hz tone alone, sounding at the kill: "
                        + describe_spans(spans))
        return
    end = at_kill[0][1]
    if end is None:
        problems.append("the tone sounding at the kill never stopped: the watcher did not "
                        "silence the console")
        return
    if end - kill > SILENCED_WITHIN:
        problems.append(f"the tone sounding at the kill went on {(end - kill) * 1000:.1f} ms "
                        f"after it, not stopped within {SILENCED_WITHIN * 1000:.0f} ms: the "
                        f"watcher did not silence the console")
    notes.append(f"trace: {describe_spans(spans)}; silenced {(end - kill) * 1000:.1f} ms after "
                 f"the marker before the kill")


def main():
    args = guest.parse_boot_or_case(
        __doc__, CASES, "folder for the initramfs, console, trace and recording",
        {"--lptmenu": "statically linked lptmenu",
         "--typist": "statically linked console_typist"}, timeout=200)
    return boot(args) if args.boot else check_case(args)


if __name__ == "__main__":
    sys.exit(main())
