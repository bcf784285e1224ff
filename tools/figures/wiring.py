"""docs/wiring.svg: the PC's DB-25 socket with the pins the board uses, drawn
from the pin table in connector.py, with what each carries and the levels
that switch the board."""

import textwrap
from xml.sax.saxutils import escape

import connector

PITCH = 52  # between neighbouring pins
RADIUS = 15
WIDTH = 900
TOP_ROW = 140  # the centres of pins 1 to 13

# Fill of a pin by what the board does with it; unused pins are left open.
ROLE_COLOURS = {
    connector.CLOCK: "#1f5fbf",
    connector.CHIP_SELECT: "#1f5fbf",
    connector.DATA_OUT: "#1f5fbf",
    "port power": "#d9730d",
    connector.DATA_IN: "#2e8b3e",
    "MAX1733 supply enable": "#c0262d",
    "ground": "#444444",
}

# What the board's pins carry, as the figure's table words it.
CARRIES = {
    connector.CLOCK: "serial clock, and port power",
    connector.CHIP_SELECT: "chip select, and port power",
    connector.DATA_OUT: "data out to the device, and port power",
    "port power": "port power",
    connector.DATA_IN: "data in from the device",
    "MAX1733 supply enable": "MAX1733 +2.0 V supply enable (high: on)",
    "ground": "ground, the board's 0 V",
}

LEVELS = (
    ("Port power on", "data register 0xFF: pins 2 to 9 all high (selection 1)"),
    ("Port power off", "data register 0x00: pins 2 to 9 all low (selection 0, start, exit)"),
    ("Supply enabled", "control register 0x00, bit 1 clear: pin 14 high (selection 7)"),
    ("Supply disabled", "control register 0x02, bit 1 set: the port drives pin 14 low"),
    ("", "(selection 8, start, exit and every other way out)"),
    ("Data in", "pin 12 high reads as status bit 5 set, low as clear"),
    ("Transfers", "selections 4 and 5 move pins 2 to 4 only; pins 5 to 9 keep their level"),
)


def _pin_centre(number):
    """Seen from the back of the PC: pin 1 top right, pin 14 below it to the left."""
    left = (WIDTH - 12 * PITCH) / 2
    if number <= 13:
        return left + (13 - number) * PITCH, TOP_ROW
    return left + PITCH / 2 + (25 - number) * PITCH, TOP_ROW + PITCH


def _text(x, y, text, size=14, anchor="start", weight="normal", fill="#000"):
    return (f'<text x="{x:g}" y="{y:g}" font-size="{size}" text-anchor="{anchor}" '
            f'font-weight="{weight}" fill="{fill}">{escape(text)}</text>')


def _register_bits(pins):
    first, last = pins[0], pins[-1]
    if not first.register:
        return ""
    bits = f"bit {first.bit}" if first is last else f"bits {first.bit} to {last.bit}"
    inverted = ", inverted" if first.inverted else ", not inverted"
    return f"{first.register} {bits}{inverted if first.register != 'data' else ''}"


def _pin_groups():
    """The board's pins, neighbours that carry the same thing in one group."""
    rows = []
    for pin in connector.PINS:
        if not pin.use:
            continue
        if rows and rows[-1][-1].use == pin.use and rows[-1][-1].number + 1 == pin.number:
            rows[-1].append(pin)
        else:
            rows.append([pin])
    return rows


def _span(pins, field):
    first, last = getattr(pins[0], field), getattr(pins[-1], field)
    return f"{first}" if first == last else f"{first} to {last}"


def _rows():
    """The table of the board's pins: pins, port line, register bit, what the
    board does with them; and the colour of their group."""
    return [((_span(pins, "number"), _span(pins, "signal"), _register_bits(pins),
              CARRIES[pins[0].use]), ROLE_COLOURS[pins[0].use]) for pins in _pin_groups()]


def svg():
    parts = [
        _text(WIDTH / 2, 34, "The PC's parallel-port socket (DB-25, female), as you face the back of the PC",
              size=18, anchor="middle", weight="bold"),
        _text(WIDTH / 2, 56, "Coloured pins are wired to the lab board; open pins are not used",
              size=13, anchor="middle", fill="#555"),
    ]
    left, right = _pin_centre(13)[0] - 40, _pin_centre(1)[0] + 40
    top, bottom = TOP_ROW - 32, TOP_ROW + PITCH + 32
    parts.append(f'<path d="M {left:g} {top} L {right:g} {top} L {right - 26:g} {bottom} '
                 f'L {left + 26:g} {bottom} Z" fill="#eef0f3" stroke="#333" stroke-width="2" '
                 'stroke-linejoin="round"/>')
    for pin in connector.PINS:
        x, y = _pin_centre(pin.number)
        colour = ROLE_COLOURS.get(pin.use)
        fill, ink = (colour, "#fff") if colour else ("#fff", "#888")
        parts.append(f'<circle cx="{x:g}" cy="{y}" r="{RADIUS}" fill="{fill}" '
                     f'stroke="{colour or "#999"}" stroke-width="1.5"/>')
        parts.append(_text(x, y + 5, str(pin.number), size=13, anchor="middle", weight="bold",
                           fill=ink))
        label_y = y - 40 if pin.number <= 13 else y + 52
        parts.append(_text(x, label_y, pin.label, size=12, anchor="middle", fill=colour or "#888"))

    columns = (40, 130, 260, 520)
    y = 320
    for x, heading in zip(columns, ("Pins", "Port line", "Register bit", "On the board")):
        parts.append(_text(x, y, heading, weight="bold"))
    parts.append(f'<line x1="30" y1="{y + 8}" x2="{WIDTH - 30}" y2="{y + 8}" stroke="#333"/>')
    for cells, colour in _rows():
        y += 26
        parts.append(f'<rect x="{columns[0] - 12}" y="{y - 11}" width="8" height="14" '
                     f'fill="{colour}"/>')
        for x, cell in zip(columns, cells):
            parts.append(_text(x, y, cell))

    y += 46
    parts.append(_text(40, y, "Levels", weight="bold"))
    parts.append(f'<line x1="30" y1="{y + 8}" x2="{WIDTH - 30}" y2="{y + 8}" stroke="#333"/>')
    for name, meaning in LEVELS:
        y += 26
        parts.append(_text(40, y, name, weight="bold"))
        parts.append(_text(200, y, meaning))
    height = y + 30
    return (f'<svg xmlns="http://www.w3.org/2000/svg" width="{WIDTH}" height="{height}" '
            f'viewBox="0 0 {WIDTH} {height}" font-family="DejaVu Sans, Helvetica, Arial, '
            'sans-serif">\n'
            f'<rect width="{WIDTH}" height="{height}" fill="#fff"/>\n'
            + "\n".join(parts) + "\n</svg>\n")


# The man page's table: where its last two columns wrap, in characters.
TABLE_WRAP = (16, 30)

MAN_PAGE_START = '.\\" From here to the end mark, scripts/figures writes the page from'
MAN_PAGE_END = '.\\" End of what scripts/figures writes.'


def _roff(text):
    return text.replace("\\", "\\e").replace("-", "\\-")


def man_page(page):
    """page with its table of the connector's pins and the levels made
    afresh, between MAN_PAGE_START and MAN_PAGE_END."""
    lines = page.splitlines(True)
    start = next(n for n, line in enumerate(lines) if line.startswith(MAN_PAGE_START))
    end = next(n for n in range(start, len(lines)) if lines[n].startswith(MAN_PAGE_END))
    block = [MAN_PAGE_START + "\n",
             '.\\" tools/figures/connector.py and wiring.py: change them there.\n',
             ".ad l\n", ".nh\n"]
    # The long cells wrapped here, a table row a line (the widths keep a row
    # within 80 columns), and room asked for the whole table first: man
    # renders the page as one long page that grows only on .ne, and groff
    # 1.22's tbl warns of every row that finds the page's end near.
    table = ["Pin\tLine\tRegister bit\tOn the board\n", "_\n"]
    for cells, _ in _rows():
        columns = [[cell] for cell in cells[:2]] + [
            textwrap.wrap(cell, width) or [""] for cell, width in zip(cells[2:], TABLE_WRAP)]
        for line in range(max(len(column) for column in columns)):
            table.append("\t".join(_roff(column[line]) if line < len(column) else ""
                                    for column in columns) + "\n")
    block += [f".ne {len(table) + 1}\n", ".TS\n", "l2 l2 l2 l.\n", *table]
    block += [".TE\n", ".hy\n", ".ad\n"]
    for name, meaning in LEVELS:
        block += [".TP\n", f".B {_roff(name)}\n"] if name else []
        block.append(_roff(meaning) + "\n")
    return "".join(lines[:start] + block + lines[end:])
