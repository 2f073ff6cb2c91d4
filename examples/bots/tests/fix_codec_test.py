"""The Python bot's FIX framing: BodyLength and CheckSum as other engines write them, and
messages cut out of a stream however TCP splits it."""

import os
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "python"))
import zve_bot  # noqa: E402

# A Heartbeat as QuickFIX writes it (| for SOH), with its BodyLength and CheckSum.
HEARTBEAT = b"8=FIX.4.4|9=53|35=0|34=7|49=ZVE|52=20261226-04:10:00.123|56=alice01|10=030|"
HEARTBEAT_FIELDS = [(35, "0"), (34, "7"), (49, "ZVE"), (52, "20261226-04:10:00.123"),
                    (56, "alice01")]


def wire(text):
    return text.replace(b"|", b"\x01")


class EncodeTest(unittest.TestCase):
    def test_length_and_checksum_match_another_engines(self):
        self.assertEqual(zve_bot.encode(HEARTBEAT_FIELDS), wire(HEARTBEAT))

    def test_checksum_is_three_digits(self):
        for fields in ([(35, "0")], [(35, "1"), (112, "x" * 40)], [(35, "5"), (58, "é")]):
            message = zve_bot.encode(fields)
            self.assertRegex(message, rb"\x0110=\d{3}\x01$", fields)
            self.assertEqual(zve_bot.Decoder().feed(message),
                             [[(t, str(v)) for t, v in fields]], fields)


class DecodeTest(unittest.TestCase):
    def test_a_message_cut_at_every_length(self):
        message = wire(HEARTBEAT)
        for cut in range(len(message) + 1):
            decoder = zve_bot.Decoder()
            first = decoder.feed(message[:cut])
            rest = decoder.feed(message[cut:])
            self.assertEqual(first + rest, [HEARTBEAT_FIELDS], "cut at %d" % cut)
            self.assertEqual(first, [] if cut < len(message) else [HEARTBEAT_FIELDS], cut)

    def test_messages_that_come_together(self):
        two = zve_bot.encode([(35, "1"), (112, "a")]) + zve_bot.encode([(35, "0"), (112, "a")])
        decoded = zve_bot.Decoder().feed(two + wire(HEARTBEAT)[:20])
        self.assertEqual([zve_bot.get(m, 35) for m in decoded], ["1", "0"])

    def test_damaged_messages_are_refused(self):
        cases = {
            "wrong checksum": HEARTBEAT.replace(b"10=030", b"10=031"),
            "length too short": HEARTBEAT.replace(b"9=53", b"9=52"),
            "length too long": HEARTBEAT.replace(b"9=53", b"9=54") + b"x",
            "another version": HEARTBEAT.replace(b"FIX.4.4", b"FIX.4.2"),
            "not FIX at all": b"GET / HTTP/1.1|Host: x|||",
        }
        for name, text in cases.items():
            with self.assertRaises(ValueError, msg=name):
                zve_bot.Decoder().feed(wire(text))


if __name__ == "__main__":
    unittest.main()
