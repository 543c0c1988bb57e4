#!/usr/bin/env python3
"""Writes a realistic, reproducible input document for quorvex-var.

    generate.py POSITIONS OBSERVATIONS OUTPUT [--seed N] [--csv PRICES POSITIONS]

The same arguments and seed always give the same bytes. With --csv it also
writes the same book as the two CSV files of a CSV run: the prices, a date
column and one column a position, oldest date first, and the positions
(product, quantity, price, currency). Positions are long
and short, in several currencies; prices follow correlated geometric random
walks (a market factor, a sector factor and an idiosyncratic part), listed
newest first as the price section expects.
"""

import argparse
import datetime
import math
import random

CURRENCIES = ["USD", "EUR", "GBP", "CHF", "JPY", "CAD", "AUD"]
SECTORS = 8


def write_document(out, positions, observations, seed, csv=None):
    rng = random.Random(seed)
    w = out.write
    w('<?xml version="1.0" encoding="UTF-8"?>\n<VaRDocument>\n')
    w("  <GetVarParam>\n"
      "    <VaRModel>Parametric</VaRModel>\n"
      "    <VaRHoldingPeriod>10</VaRHoldingPeriod>\n"
      "    <VaRConfidenceLevel>99</VaRConfidenceLevel>\n"
      "    <ReportingCurrency>USD</ReportingCurrency>\n"
      "    <VaRSimulation>1000</VaRSimulation>\n"
      "  </GetVarParam>\n")

    w("  <VarExchangeRate>\n    <Rates>\n")
    for code in CURRENCIES[1:]:
        w('      <Rate From="%s" To="USD" Value="%.4f"/>\n' % (code, rng.uniform(0.5, 1.5)))
    w("    </Rates>\n  </VarExchangeRate>\n")

    book = []
    w("  <Portfolio>\n    <PortfolioName>Generated book</PortfolioName>\n    <Positions>\n")
    for p in range(positions):
        name = "P%05d" % p
        price = round(math.exp(rng.uniform(math.log(5.0), math.log(500.0))), 2)
        quantity = rng.randint(10, 5000)
        if rng.random() < 0.25:
            quantity = -quantity
        currency = CURRENCIES[rng.randrange(len(CURRENCIES))]
        sector = rng.randrange(SECTORS)
        book.append((name, price, sector, rng.uniform(0.005, 0.03)))
        if csv:
            csv[1].write("%s,%d,%.2f,%s\n" % (name, quantity, price, currency))
        w('      <Position Book="B%d" Trader="T%02d" ProductName="%s" UnitPrice="%.2f" '
          'Quantity="%d" Currency="%s" TradeDate="2025-03-14" ValueDate="2025-03-18" '
          'Delta="1" Duration="0" Comment="equity"/>\n'
          % (sector, rng.randrange(40), name, price, quantity, currency))
    w("    </Positions>\n  </Portfolio>\n")

    # one market path and one path per sector, shared by every position
    market = [rng.gauss(0.0, 0.01) for _ in range(observations)]
    sectors = [[rng.gauss(0.0, 0.008) for _ in range(observations)] for _ in range(SECTORS)]
    dates = []
    day = datetime.date(2026, 12, 31)
    while len(dates) < observations:
        if day.weekday() < 5:
            dates.append(day.isoformat())
        day -= datetime.timedelta(days=1)

    w("  <VarDataPeriod>\n    <Days>%d</Days>\n    <Prices>\n" % observations)
    columns = []
    for name, price, sector, vol in book:
        beta = rng.uniform(0.5, 1.5)
        level = price
        column = []
        for t in range(observations):
            w('      <Price Position="%s" Date="%s" Close="%.4f"/>\n' % (name, dates[t], level))
            if csv:
                column.append("%.4f" % level)
            step = beta * market[t] + sectors[sector][t] + rng.gauss(0.0, vol)
            level *= math.exp(-step)
        if csv:
            columns.append(column)
    w("    </Prices>\n  </VarDataPeriod>\n</VaRDocument>\n")
    if csv:
        csv[0].write("Date," + ",".join(name for name, _, _, _ in book) + "\n")
        for t in reversed(range(observations)):
            csv[0].write(dates[t] + "," + ",".join(column[t] for column in columns) + "\n")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("positions", type=int)
    parser.add_argument("observations", type=int)
    parser.add_argument("output")
    parser.add_argument("--seed", type=int, default=20260101)
    parser.add_argument("--csv", nargs=2, metavar=("PRICES", "POSITIONS"),
                        help="also write the book as the CSV files of a CSV run")
    args = parser.parse_args()
    if args.positions < 0 or args.observations < 0:
        parser.error("positions and observations must be at least 0")
    with open(args.output, "w", encoding="utf-8", newline="\n") as out:
        if not args.csv:
            return write_document(out, args.positions, args.observations, args.seed)
        with open(args.csv[0], "w", encoding="utf-8", newline="\n") as prices, \
                open(args.csv[1], "w", encoding="utf-8", newline="\n") as book:
            book.write("product,quantity,price,currency\n")
            write_document(out, args.positions, args.observations, args.seed, (prices, book))


if __name__ == "__main__":
    main()
