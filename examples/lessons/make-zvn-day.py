#!/usr/bin/env python3
"""Writes zvn-day.csv: an invented trading day of ZVN for lessons to replay.

The day is made up here, not taken from any market's data: a 6.5-hour session (23,400 s) with a
point every 60 s, built from a shape (a slow drift up through the early morning, a drop on news
mid-morning, a slide into the early afternoon and a late recovery) and seeded noise around it,
so the same script always writes the same file. Run it from anywhere; it writes next to itself.
"""

import math
import os
import random

DAY_SECONDS = 23_400
STEP_SECONDS = 60
OPEN_PRICE = 18.85  # ZVN's price when the simulated market starts
SEED = 20_261_226

# The shape, as (seconds, move from the open in percent); linear between these.
SHAPE = [
    (0, 0.0),
    (4_500, 2.4),  # drifting up until the news
    (4_560, -5.1),  # the drop: a minute of heavy selling
    (5_400, -4.2),  # a small bounce
    (15_600, -8.6),  # the midday slide
    (18_000, -8.0),  # the low holds
    (22_800, -1.5),  # the late recovery
    (DAY_SECONDS, -1.8),  # a little given back into the close
]


def shape_at(seconds):
    for (t0, p0), (t1, p1) in zip(SHAPE, SHAPE[1:]):
        if t0 <= seconds <= t1:
            return p0 + (p1 - p0) * (seconds - t0) / (t1 - t0)
    return SHAPE[-1][1]


def points():
    rng = random.Random(SEED)
    wobble = 0.0  # noise that wanders but is pulled back to the shape
    for seconds in range(0, DAY_SECONDS + 1, STEP_SECONDS):
        if seconds > 0:
            wobble = 0.96 * wobble + rng.gauss(0.0, 0.0016)
        price = OPEN_PRICE * (1 + shape_at(seconds) / 100) * math.exp(wobble)
        yield seconds, round(price, 2)


def main():
    path = os.path.join(os.path.dirname(os.path.abspath(__file__)), "zvn-day.csv")
    with open(path, "w", newline="\n") as out:
        out.write("# An invented day of ZVN for lessons (made by make-zvn-day.py), not market data.\n")
        out.write("seconds,price\n")
        for seconds, price in points():
            out.write(f"{seconds},{price:.2f}\n")


if __name__ == "__main__":
    main()
