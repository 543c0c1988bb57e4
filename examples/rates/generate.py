#!/usr/bin/env python3
"""Writes history.csv: a year of daily zero rates at the nodes 1Y, 2Y, 5Y and
10Y on TARGET business days up to 2025-03-17, ending at the rates of
curve.csv. The moves come from a level, a slope and a node's own noise,
drawn from a fixed seed, so that the file is the same on every run."""

import datetime
import random

NODES = ["1Y", "2Y", "5Y", "10Y"]
END_RATES = [0.0240, 0.0225, 0.0235, 0.0260]  # curve.csv at those tenors
END = datetime.date(2025, 3, 17)


def easter_monday(year):
    # the anonymous Gregorian computus
    a, b, c = year % 19, year // 100, year % 100
    d, e = b // 4, b % 4
    f = (b + 8) // 25
    g = (b - f + 1) // 3
    h = (19 * a + b - d - g + 15) % 30
    i, k = c // 4, c % 4
    l = (32 + 2 * e + 2 * i - h - k) % 7
    m = (a + 11 * h + 22 * l) // 451
    month = (h + l - 7 * m + 114) // 31
    day = (h + l - 7 * m + 114) % 31 + 1
    return datetime.date(year, month, day) + datetime.timedelta(days=1)


def business_day(d):
    """A TARGET business day: not a weekend, 1 January, Good Friday, Easter
    Monday, 1 May, 25 or 26 December."""
    if d.weekday() >= 5:
        return False
    monday = easter_monday(d.year)
    holidays = {datetime.date(d.year, 1, 1), monday - datetime.timedelta(days=3), monday,
                datetime.date(d.year, 5, 1), datetime.date(d.year, 12, 25),
                datetime.date(d.year, 12, 26)}
    return d not in holidays


def main():
    days = []
    d = END
    while len(days) < 256:
        if business_day(d):
            days.append(d)
        d -= datetime.timedelta(days=1)
    days.reverse()

    draw = random.Random(20250317)
    moves = []
    for _ in days[1:]:
        level, slope = draw.gauss(0.0, 1.0), draw.gauss(0.0, 1.0)
        moves.append([0.00045 * level + 0.00020 * slope * (1.0 - k / 1.5)
                      + 0.00012 * draw.gauss(0.0, 1.0) for k in range(len(NODES))])
    # walk back from the curve's rates, so that the last row is today's curve
    rows = [list(END_RATES)]
    for move in reversed(moves):
        rows.append([r - m for r, m in zip(rows[-1], move)])
    rows.reverse()

    with open("history.csv", "w", newline="\n") as out:
        out.write("date," + ",".join(NODES) + "\n")
        for day, rates in zip(days, rows):
            out.write(day.isoformat() + "," + ",".join(f"{r:.6f}" for r in rates) + "\n")


if __name__ == "__main__":
    main()
