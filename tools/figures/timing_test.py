"""The timing diagrams' reading of recorded register accesses."""

import sys
import unittest
from pathlib import Path

sys.dont_write_bytecode = True
sys.path.insert(0, str(Path(__file__).resolve().parent))

import timing  # noqa: E402


def record(text):
    return timing.parse_record("\n".join(text.split(";")))


def writes(values):
    return ";".join(f"W 378 {v}" for v in values.split())


# The line driver's frames for 0xA5, as data-register values, with the port
# powered up and powered down: the same bits either way.
SEND_A5_POWERED = "FD FF FF FE FF FB FA FB FF FE FF FB FA FB FB FA FB FF FE FF FB FA FB FF FE FF"
SEND_A5_UNPOWERED = "00 02 06 06 07 03 02 03 07 06 07 03 02 03 03 02 03 07 06 07 03 02 03 07 06 07"


def read_frame(status_values):
    """A read frame with the port powered, the status reads answering these."""
    reads = [f"R 379 {v}" for v in status_values.split()]
    steps = [writes("FE FC FD FF"), reads[0]]
    for read in reads[1:]:
        steps += [writes("FE FF"), read]
    return record(";".join(steps))


def lane(diagram, name_end):
    (found,) = [lane for lane in diagram["signal"] if lane.get("name", "").endswith(name_end)]
    return found


class AddedAccesses(unittest.TestCase):
    # Start-up, "1", "7"; the exit sequence.
    START, EXIT = "W 378 00;W 37A 02;W 378 FF;W 37A 00", "W 37A 02;W 378 00"

    def test_finds_the_run_a_selection_put_before_the_exit(self):
        frame = "W 378 FD;W 378 FF"
        before = record(f"{self.START};{self.EXIT}")
        after = record(f"{self.START};{frame};{self.EXIT}")
        self.assertEqual(timing.added_accesses(before, after), record(frame))

    def test_refuses_what_it_cannot_place_for_sure(self):
        before = record(f"{self.START};{self.EXIT}")
        cases = {
            "sessions that differ before the end": record(
                f"W 378 00;W 37A 02;W 378 00;W 37A 00;W 378 FD;{self.EXIT}"),
            "no accesses added": before,
            "a run that could sit in two places": record(f"{self.START};W 37A 02;W 37A 00;"
                                                         f"{self.EXIT}"),
        }
        for name, after in cases.items():
            with self.subTest(name), self.assertRaises(ValueError):
                timing.added_accesses(before, after)


class FrameLanes(unittest.TestCase):
    def test_write_frame_bits_are_data_out_at_each_rising_clock_most_significant_first(self):
        for name, values in (("powered", SEND_A5_POWERED), ("unpowered", SEND_A5_UNPOWERED)):
            with self.subTest(name):
                diagram = timing.frame_lanes(record(writes(values)), "{byte}")
                self.assertEqual(diagram["head"]["text"], "165")
                self.assertEqual(lane(diagram, "bit clocked in")["data"],
                                 [f"bit {7 - n}: {b}" for n, b in enumerate("10100101")])
                # Each bit's box ends at its rising edge: chip select's pulse first.
                self.assertEqual(lane(diagram, "bit clocked in")["wave"], "xx" + "=.." * 8)
                self.assertEqual(lane(diagram, "data out")["node"], "....7..6..5..4..3..2..1..0")

    def test_read_frame_takes_status_bit_5_alone_at_each_read(self):
        # 0x4B, the other status bits changing under it.
        diagram = timing.frame_lanes(read_frame("5F 7F 1F 00 FF 8F 20 3F"), "{byte}")
        self.assertEqual(diagram["head"]["text"], "75")
        data_in = lane(diagram, "data in")
        self.assertEqual(data_in["wave"], "x...0..1..0.....1..0..1...")
        self.assertEqual(data_in["node"], "....7..6..5..4..3..2..1..0")
        self.assertEqual(lane(diagram, "status 0x379")["data"],
                         "5F 7F 1F 00 FF 8F 20 3F".split())

    def test_every_write_is_a_step_of_its_own_even_of_the_same_value(self):
        diagram = timing.frame_lanes(record(writes(SEND_A5_POWERED)), "")
        self.assertEqual(lane(diagram, "data 0x378")["wave"], "=" * 26)
        self.assertEqual(lane(diagram, "clock")["wave"], "1..01.01.01.01.01.01.01.01")

    def test_refuses_what_is_not_one_transfer(self):
        cases = {
            "a read first": "R 379 7F;W 378 FE",
            "two registers written": "W 378 FE;W 37A 02",
            "two registers read": "W 378 FE;R 379 7F;R 37A 00",
        }
        for name, text in cases.items():
            with self.subTest(name), self.assertRaises(ValueError):
                timing.frame_lanes(record(text), "")

    def test_record_lines_that_are_not_accesses_are_an_error(self):
        for line in ("W 378", "X 378 FF", "W 378 FF extra", "W zz FF"):
            with self.subTest(line), self.assertRaises(ValueError):
                timing.parse_record(line)


def rows(diagram):
    """The rows of a laid-out diagram: its groups, by name."""
    return {item[0]: item[1:] for item in diagram["signal"] if isinstance(item, list)}


class FrameDiagram(unittest.TestCase):
    FRAMES = {"read": read_frame("7F 5F 7F 5F 5F 7F 5F 7F"),
              "write": record(writes(SEND_A5_POWERED))}

    def test_rows_of_four_bits_show_every_step_of_the_frame_once(self):
        for name, frame in self.FRAMES.items():
            with self.subTest(name):
                whole = timing.frame_lanes(frame, "{byte}")
                laid_out = rows(timing.frame_diagram(frame, "{byte}"))
                self.assertEqual(list(laid_out), ["steps 1 to 14", "steps 15 to 26"])
                # Each row: the step numbers, then the frame's lanes, cut.
                self.assertEqual([n for row in laid_out.values() for n in row[0]["data"]],
                                 [str(n) for n in range(1, 27)])
                for index, lane in enumerate(whole["signal"]):
                    cut = [row[1 + index] for row in laid_out.values()]
                    if not lane:
                        self.assertEqual(cut, [{}, {}])
                        continue
                    # Symbol and text of each step; box numbers start anew in a row.
                    texts = [cell[::2] for part in cut for cell in timing._cells(part)]
                    self.assertEqual(texts, [cell[::2] for cell in timing._cells(lane)],
                                     lane["name"])
                    for part in cut:
                        self.assertNotEqual(part["wave"][0], ".", lane["name"])
                marks = [lane.get("node", "").strip(".") for row in laid_out.values()
                         for lane in row if lane]
                self.assertEqual([m.replace(".", "") for m in marks if m], ["7654", "3210"])

    def test_a_cut_draws_a_level_or_box_going_on_anew(self):
        # Cut lanes' names get five more no-break spaces.
        name = "\u00a0" * 5 + "n"
        lane = {"name": "n", "wave": "=..=.1..x.", "data": ["AB", "CD"], "node": "..7....6"}
        cases = {
            (0, 2): {"name": name, "wave": "=.", "data": ["AB"]},
            (2, 5): {"name": name, "wave": "==.", "data": ["AB", "CD"], "node": "7"},
            (4, 8): {"name": name, "wave": "=1..", "data": ["CD"], "node": "...6"},
            (6, 10): {"name": name, "wave": "1.x.", "node": ".6"},
        }
        for (start, end), expected in cases.items():
            with self.subTest(start=start, end=end):
                self.assertEqual(timing._cut(lane, start, end), expected)


if __name__ == "__main__":
    unittest.main()
