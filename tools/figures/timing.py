"""Timing diagrams of the serial link, made from recorded register accesses.

The input is the record lptmenu-sim-recorded writes ("W 378 FE", "R 379 7F"
a line); the output is WaveJSON for WaveDrom, one step per access: after a
write, each driven line shows the level that write put on its pin; at a read,
data in shows the level the read returned.
"""

from dataclasses import dataclass

import connector


@dataclass(frozen=True)
class Access:
    kind: str  # "W" or "R"
    address: int
    value: int


def parse_record(text):
    accesses = []
    for number, line in enumerate(text.splitlines(), 1):
        fields = line.split()
        if len(fields) == 3 and fields[0] == "S":
            continue  # a tone of the speaker, not a register access
        if len(fields) != 3 or fields[0] not in ("W", "R"):
            raise ValueError(f"record line {number} is not a register access: {line!r}")
        accesses.append(Access(fields[0], int(fields[1], 16), int(fields[2], 16)))
    return accesses


def added_accesses(before, after):
    """The accesses a session made for its last selection.

    before is the record of a session, after that of the same session with
    one more selection at the end; after is before with one run of accesses
    put in, which this returns. The exit sequence that ends both sessions
    tells where the run stops, so nothing about the frame is assumed; where
    the run could sit in more than one place, it says so.
    """
    extra = len(after) - len(before)
    splits = [
        split
        for split in range(len(before) + 1)
        if extra > 0 and after[:split] == before[:split] and after[split + extra :] == before[split:]
    ]
    if len(splits) != 1:
        raise ValueError(
            "cannot tell which accesses the last selection made: the two sessions differ "
            + ("elsewhere too" if not splits else "in a run that fits in more than one place")
        )
    return after[splits[0] : splits[0] + extra]


def _level(value, pin):
    """The level (0 or 1) a register value puts on, or reads from, a pin."""
    return ((value >> pin.bit) & 1) ^ pin.inverted


def _wave(symbols):
    """A WaveDrom wave from one symbol a step: a level, "x" or "=" (a new
    value box); a level or "x" that goes on is written "."."""
    wave = ""
    for step, symbol in enumerate(symbols):
        wave += "." if step and symbol != "=" and symbol == symbols[step - 1] else str(symbol)
    return wave


def _lane(name, symbols, **extra):
    # WaveDrom sizes the names' margin for Helvetica; two no-break spaces in front keep
    # a name whole where a wider font draws it (names are right-aligned; a
    # plain blank is not counted, a no-break space is).
    return {"name": "\u00a0\u00a0" + name, "wave": _wave(symbols), **extra}


def _pin_label(pin):
    return f"pin {pin.number} {pin.use}"


def frame_diagram(frame, title):
    """WaveJSON for one transfer, laid out in rows of four bits each so that
    it reads at a page's width: the lanes of frame_lanes cut after the step
    that takes every fourth bit, each row a group named by its steps with
    the step numbers on a lane of their own."""
    whole = frame_lanes(frame, title)
    lanes = whole.pop("signal")
    ends = [step + 1 for n, step in enumerate(whole.pop("bit steps"), 1) if n % BITS_A_ROW == 0]
    length = len(frame)
    ends = [end for end in ends if end < length] + [length]
    signal = []
    start = 0
    for end in ends:
        steps = [str(step) for step in range(start + 1, end + 1)]
        row = [f"steps {start + 1} to {end}",
               _lane("step", ["="] * len(steps), data=steps)]
        row += [_cut(lane, start, end) for lane in lanes]
        signal += [{}, row] if signal else [row]
        start = end
    return {"signal": signal, **whole}


# The bits of a frame drawn on one row.
BITS_A_ROW = 4


def _cells(lane):
    """A lane's wave one cell a step: the symbol, and for a value box its
    number in the lane and its text, so that a box going on is the same cell."""
    cells, labels, box = [], iter(lane.get("data", [])), 0
    for symbol in lane.get("wave", ""):
        if symbol == "=":
            box += 1
            cells.append(("=", box, next(labels)))
        elif symbol == ".":
            cells.append(cells[-1])
        else:
            cells.append((symbol, 0, None))
    return cells


def _cut(lane, start, end):
    """Steps start to end - 1 of a lane as a lane of their own: a level or a
    box that goes on from the step before is drawn anew, the box with its
    text."""
    if not lane:
        return lane
    cells = _cells(lane)[start:end]
    wave, data = "", []
    for step, cell in enumerate(cells):
        if step and cell == cells[step - 1]:
            wave += "."
        else:
            wave += cell[0]
            if cell[0] == "=":
                data.append(cell[2])
    cut = {key: value for key, value in lane.items() if key not in ("wave", "data", "node")}
    # The row's group bracket stands left of the names: five more no-break
    # spaces keep the longest clear of it.
    cut["name"] = "\u00a0" * 5 + cut["name"]
    cut["wave"] = wave
    if data:
        cut["data"] = data
    node = lane.get("node", "")[start:end].rstrip(".")
    if node:
        cut["node"] = node
    return cut


def frame_lanes(frame, title):
    """WaveJSON for one transfer on one row: the data register's value at
    each write, the clock, chip select and data-out lines, and, where the
    frame reads, the status register's value and data in at each read; with
    it, as "bit steps", the step that takes each bit.

    Bits are numbered as the link sends them, most significant first: on a
    read frame the n-th status read takes bit 7 - n, marked with its number
    on data in at that moment; on a write frame the n-th rising clock edge
    with chip select high clocks bit 7 - n into the device, and the bit's
    lane shows the level data out has there.
    """
    written = {a.address for a in frame if a.kind == "W"}
    read = {a.address for a in frame if a.kind == "R"}
    if len(written) != 1 or len(read) > 1 or frame[0].kind != "W":
        raise ValueError("a frame starts with a write and writes one register, reads one other")
    clock, select, data_out, data_in = (
        connector.line(use)
        for use in (connector.CLOCK, connector.CHIP_SELECT, connector.DATA_OUT, connector.DATA_IN)
    )
    data = []  # the data register after each step
    for access in frame:
        data.append(access.value if access.kind == "W" else data[-1])
    reads = [step for step, access in enumerate(frame) if access.kind == "R"]

    if reads:
        sampled, data_out_marks, bits = _data_in(frame, reads, data_in, min(read))
        bit_steps = reads
        foot = "one step per register access; data in: the level each status read returned"
    else:
        sampled, data_out_marks, bits = _bits_clocked_in(data, clock, select, data_out)
        bit_steps = [step for step, mark in enumerate(data_out_marks) if mark != "."]
        foot = "one step per register access; the device takes data out at each rising clock edge"
    byte = sum(level << (len(bits) - 1 - n) for n, level in enumerate(bits))
    register = _lane(
        f"data 0x{min(written):03X}",
        ["=" if a.kind == "W" else "." for a in frame],
        data=[f"{a.value:02X}" for a in frame if a.kind == "W"],
    )
    driven = [_lane(_pin_label(pin), [_level(d, pin) for d in data]) for pin in (clock, select)]
    driven.append(_lane(_pin_label(data_out), [_level(d, data_out) for d in data],
                        **({"node": data_out_marks} if data_out_marks else {})))
    return {
        "signal": [register, {}, *driven, {}, *sampled],
        "head": {"text": title.format(byte=byte)},
        "foot": {"text": foot},
        "config": {"hscale": 1.25, "arcFontSize": 13},
        "bit steps": bit_steps,
    }


def _marks(steps, length):
    """A lane's node string naming the n-th of steps with bit number 7 - n."""
    return "".join(str(7 - steps.index(s)) if s in steps else "." for s in range(length)).rstrip(".")


def _data_in(frame, reads, data_in, status_address):
    """A read frame's status lanes, no marks for data out, and the bits:
    the status register's value at each read, and data in at the level each
    read returned, marked with the bit it takes."""
    levels = []
    for access in frame:
        if access.kind == "R":
            levels.append(_level(access.value, data_in))
        else:
            levels.append(levels[-1] if levels else "x")
    status = _lane(
        f"status 0x{status_address:03X}",
        ["=" if a.kind == "R" else "x" for a in frame],
        data=[f"{frame[step].value:02X}" for step in reads],
    )
    sampled = _lane(_pin_label(data_in), levels, node=_marks(reads, len(frame)))
    return [status, sampled], "", [levels[step] for step in reads]


def _bits_clocked_in(data, clock, select, data_out):
    """A write frame's lane of bits, data out's marks at the edges that
    clock them in, and the bits: each one's box runs from the step
    after the previous bit (or after chip select last rose) to the rising
    clock edge that clocks it in."""
    symbols = ["x"] * len(data)
    edges, bits = [], []
    start = 0
    for step in range(1, len(data)):
        if not _level(data[step - 1], select) and _level(data[step], select):
            start = step + 1
        if (not _level(data[step - 1], clock) and _level(data[step], clock)
                and _level(data[step], select)):
            symbols[start:step + 1] = ["="] + ["."] * (step - start)
            edges.append(step)
            bits.append(_level(data[step], data_out))
            start = step + 1
    labels = [f"bit {7 - n}: {level}" for n, level in enumerate(bits)]
    lane = {"name": "bit clocked in", "wave": "".join(symbols), "data": labels}
    return [lane], _marks(edges, len(data)), bits
