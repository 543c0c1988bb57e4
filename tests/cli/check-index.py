#!/usr/bin/env python3
"""Checks a batch index as written and as Chromium left it after its script
sorted it by the address "#sort=var-desc".

    check-index.py INDEX.html SORTED.html

The written page must be valid UTF-8 (a document with a Latin-1 name
included), show that name escaped, link to its page percent-encoded, and
list the documents in the batch's order; the sorted one must hold the same
rows by VaR, largest first, with the failed documents (no VaR) last.
"""

import re
import sys


def rows(html):
    body = html[html.index("<tbody>"):html.index("</tbody>")]
    return re.findall(r"<tr class=\"(\w+)\">(.*?)</tr>", body, re.S)


def cells(row):
    return re.findall(r"<td[^>]*data-v=\"([^\"]*)\"", row)


def main():
    raw = open(sys.argv[1], "rb").read()
    try:
        written = raw.decode("utf-8")
    except UnicodeDecodeError as e:
        sys.exit("the index is not valid UTF-8: %s" % e)
    sorted_page = open(sys.argv[2], encoding="utf-8").read()
    failures = []
    if "caf\\xE9" not in written:
        failures.append("the Latin-1 name is not shown as caf\\xE9")
    if 'href="caf%E9.html"' not in written:
        failures.append("the Latin-1 page is not linked percent-encoded")
    before, after = rows(written), rows(sorted_page)
    names = [cells(r)[0] for _, r in before]
    print("written order:", names)
    if len(before) != 4 or names[0] != "Example book" or names[1] != "broken":
        failures.append("the written index is not in the batch's order")
    if 'data-key="var" aria-sort="descending"' not in sorted_page and \
            'aria-sort="descending"' not in sorted_page:
        failures.append("the script marked no column as sorted")
    values = [cells(r)[5] for _, r in after]
    print("VaR after sorting:", values)
    numbers = [float(v) for v in values if v]
    if sorted(numbers, reverse=True) != numbers or len(numbers) != 3:
        failures.append("the rows are not sorted by VaR, largest first")
    if values[-1] != "" or sorted(cells(r)[0] for _, r in after) != sorted(names):
        failures.append("the failed document is not last, or rows were lost")
    for f in failures:
        print("FAIL:", f)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
