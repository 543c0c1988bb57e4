#!/usr/bin/env python3
"""Writes the conformance documents: real run documents in several
layouts and encodings, and small sections that probe the reader walk
(white space, comments, entities, CDATA, attribute orders).

    make-documents.py OUTDIR
"""
import os
import sys

PARAMS = ("<GetVarParam><VaRModel>Parametric</VaRModel><VaRHoldingPeriod>{hp}</VaRHoldingPeriod>"
          "<VaRConfidenceLevel>{cl}</VaRConfidenceLevel><ReportingCurrency>{cur}</ReportingCurrency>"
          "<VaRSimulation>1000</VaRSimulation></GetVarParam>")
RATES = ('<VarExchangeRate><Rates><Rate From="EUR" To="USD" Value="1.08"/>'
         '<Rate From="GBP" To="USD" Value="1.27"/></Rates></VarExchangeRate>')


def position(name, price, qty, cur="USD", order=None):
    cells = [("Book", "B1"), ("Trader", "T1"), ("ProductName", name), ("UnitPrice", price),
             ("Quantity", qty), ("Currency", cur), ("TradeDate", "2026-01-05"),
             ("ValueDate", "2026-01-07"), ("Delta", "1"), ("Duration", "0"), ("Comment", "c")]
    if order:
        cells = [cells[i] for i in order]
    return "<Position " + " ".join('%s="%s"' % c for c in cells) + "/>"


def prices(series):
    days = len(series[0][1])
    rows = "".join('<Price Position="%s" Date="d%d" Close="%s"/>' % (name, t, p)
                   for name, ps in series for t, p in enumerate(ps))
    return "<VarDataPeriod><Days>%d</Days><Prices>%s</Prices></VarDataPeriod>" % (days, rows)


def document(positions, series, hp=10, cl=99, cur="USD", root="VaRDocument", extra=""):
    return ("<%s>" % root + PARAMS.format(hp=hp, cl=cl, cur=cur) + RATES +
            "<Portfolio><PortfolioName>Book</PortfolioName><Positions>" + "".join(positions) +
            "</Positions></Portfolio>" + prices(series) + extra + "</%s>" % root)


def indent(xml):
    """A line break and indentation between every two adjacent tags."""
    out, depth, i = [], 0, 0
    pieces = xml.replace("><", ">\n<").split("\n")
    for piece in pieces:
        closing = piece.startswith("</")
        if closing:
            depth -= 1
        out.append("  " * depth + piece)
        if not closing and not piece.endswith("/>") and "</" not in piece and not piece.startswith("<?"):
            depth += 1
    return "\n".join(out) + "\n"


WORKED = ([position("ALPHA", "6", "100"), position("BETA", "4", "100")],
          [("ALPHA", [100, 102, 101, 103, 104]), ("BETA", [50, 49, 51, 50.5, 52])])

THREE = ([position("Gold", "1800", "2", "USD"), position("Bund", "97.5", "-10", "EUR"),
          position("Gilt", "88", "5", "GBP")],
         [("Gold", [1800, 1795, 1810, 1802, 1799, 1812, 1805]),
          ("Bund", [97.5, 97.7, 97.4, 97.9, 98.1, 97.6, 97.8]),
          ("Gilt", [88, 87.5, 88.4, 88.1, 87.9, 88.6, 88.2])])


def runs():
    docs = {}
    docs["run-one-line"] = document(*WORKED)
    docs["run-indented"] = '<?xml version="1.0" encoding="UTF-8"?>\n' + indent(document(*WORKED))
    docs["run-three-currencies"] = indent(document(*THREE, hp=1, cl=95, cur="EUR"))
    names = ([position("Café ≥ 5 €", "6", "100"), position("株式 😀", "4", "100")], WORKED[1])
    docs["run-non-ascii"] = indent(document(*names))
    swapped = ([position("ALPHA", "6", "100", order=[1, 0, 2, 3, 4, 5, 6, 7, 8, 9, 10]),
                position("BETA", "4", "100", order=[0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10])], WORKED[1])
    docs["run-attribute-orders"] = document(*swapped)
    commented = document(*WORKED).replace("<Portfolio>", "<!-- book --><Portfolio><!-- head -->")
    commented = commented.replace("</Positions>", "</Positions>")
    commented = commented.replace("<VaRSimulation>", "<!-- sims --><VaRSimulation>")
    docs["run-comments"] = indent(commented)
    after = document(*WORKED).replace("</Prices>", "</Prices><!-- trailing -->")
    docs["run-comment-after-row-list"] = after
    docs["run-root-is-section"] = ("<Portfolio><PortfolioName>Book</PortfolioName><Positions>" +
                                   "".join(WORKED[0]) + "</Positions></Portfolio>")
    ent = ('<?xml version="1.0"?>\n<!DOCTYPE VaRDocument [\n<!ENTITY a "ALPHA">\n'
           '<!ENTITY usd "USD">\n<!ENTITY note "<b>bold</b> note">\n]>\n')
    body = document(*WORKED).replace('ProductName="ALPHA"', 'ProductName="&a;"')
    body = body.replace("<ReportingCurrency>USD", "<ReportingCurrency>&usd;")
    body = body.replace("<PortfolioName>Book", "<PortfolioName>Book &amp; &note; &#169;")
    docs["run-entities"] = ent + indent(body)
    docs["run-cdata"] = document(*WORKED).replace("<PortfolioName>Book</PortfolioName>",
                                                  "<PortfolioName><![CDATA[ <Book> ]]></PortfolioName>")
    docs["run-pi"] = ('<?xml version="1.0"?><?style sheet?>' +
                      document(*WORKED).replace("<Positions>", "<?mark here?><Positions>"))
    params = document(*WORKED).replace(
        "<VaRSimulation>1000</VaRSimulation>",
        "<VaRSimulation>1000</VaRSimulation><varmodel>x</varmodel><VaRHoldingPeriod>5</VaRHoldingPeriod>")
    docs["run-parameter-overrides"] = indent(params)
    docs["run-no-rates"] = document(*WORKED).replace(RATES, "")
    docs["run-empty-row-list"] = document(*WORKED).replace(RATES, "<VarExchangeRate><Rates/></VarExchangeRate>")
    docs["run-missing-prices"] = document(*WORKED).split("<VarDataPeriod>")[0] + "</VaRDocument>"
    docs["run-short-history"] = document(WORKED[0], [("ALPHA", [100, 101]), ("BETA", [50, 51])])
    docs["run-text-between-rows"] = document(*WORKED).replace(
        "</Position><Position", "</Position>x<Position").replace('"c"/><Position', '"c"/>stray<Position')
    docs["run-two-portfolios"] = document(*WORKED).replace(
        "</VaRDocument>", "<Portfolio><Other/><Positions>" + position("GAMMA", "1", "1") +
        "</Positions></Portfolio></VaRDocument>")
    docs["run-space-preserve"] = document(*WORKED).replace(
        "<PortfolioName>Book</PortfolioName>",
        '<PortfolioName xml:space="preserve">  Book  </PortfolioName>')
    docs["run-mixed-text"] = indent(document(*WORKED)).replace(
        "<PortfolioName>Book</PortfolioName>", "<PortfolioName>  Big   Book  </PortfolioName>\n  loose text\n")
    return docs


# Sections that probe the walk, each as the portfolio section of a document.
PROBES = [
    '<A>x</A> <B><C>y</C></B>', '<A>x</A><B> <C>y</C></B>', '<A>x</A><B><C>y</C> </B><D>z</D>',
    ' <A>x</A> ', 'a<![CDATA[ b ]]>c', ' <![CDATA[ b ]]> ', '&amp; x &lt;', '<A/> <B/>x',
    'a<!--c--> <?pi data?>b', 'a  <A> </A>  b', 'a\n\tb', '<A>x </A><B> y</B>', 'é€😀 x', '  ',
    'hello<!--com--><?pi x y ?><![CDATA[cd]]>', '<L><E a="1"/>txt<E a="2"/></L>',
    '<L><E a="x&amp;y&#10;z" b="p\nq\tr"/><E/></L>', '<L> <E a="1"/> <E a="2"/> </L>',
    '<A><B> </B></A><C>x</C>', '<A>x<B> </B></A><C>y</C>', '<A>x<B></B></A> <C>y</C>',
    '&#160;x&#160;', '<![CDATA[]]><A>x</A>', '<A>x</A><B><C>y</C> </B> <D>z</D>',
    '<A>x<C> </C></A><B><D> </D>y</B>', '<A>x</A><!--c--> <B>y</B>', '<A>x</A><B/> <C>y</C>',
    ' x <A> y </A> z ', '<A> <![CDATA[ ]]> </A>x', '<A>\r\nx\r\n</A>', 'x <![CDATA[]]>',
    '<A>x</A> <![CDATA[ ]]>', '<A xml:space="preserve"> x </A> <B> y </B>',
    '<L><E a="1" xmlns:p="u" c="3"/></L>', '<L><E q="2" p="1"/><E p="3" q="4"/></L>',
    # white space split off by a reference, or made by one
    '<A>x</A>\n  &lt;q', '<A>x</A>  &#65;b', 'x&#10;y', 'x&#32;&#32;', '&#32;x&#32;<A>y</A>',
    '<C><D>b</D></C><D><C>d&#32;</C><?pi d?></D>  <![CDATA[cd]]>', '<B>x</B>\t&lt;q&gt;<L/>',
]

ENTITY_PROBES = ['a &e; b', '<A>&m;</A>', '&m; <B>z</B>', '<L><E a="&e;" b="&amp;&lt;"/></L>',
                 'x&s;y', 'x &w; y', 'x<A/>&w;<B/>y', 'x&n;y', '<L>&e;</L>',
                 '<C xml:space="preserve"><![CDATA[cd]]>&w;d&#32;e</C><L/>', '&e;   <B>y</B>']
ENTITY_HEADER = ('<?xml version="1.0"?>\n<!DOCTYPE R [\n<!ENTITY e "EV">\n'
                 '<!ENTITY m "<Q>in</Q> tail">\n<!ENTITY s " v ">\n<!ENTITY w "  ">\n'
                 '<!ENTITY n "<Q> a </Q> ">\n]>\n')


def main(outdir):
    os.makedirs(outdir, exist_ok=True)
    files = {name + ".xml": text.encode("utf-8") for name, text in runs().items()}
    for i, probe in enumerate(PROBES):
        files["probe-%02d.xml" % i] = ("<R>\n<Portfolio>%s</Portfolio>\n</R>\n" % probe).encode("utf-8")
    for i, probe in enumerate(ENTITY_PROBES):
        files["entity-%02d.xml" % i] = (ENTITY_HEADER + "<R><Portfolio>%s</Portfolio></R>" % probe).encode("utf-8")
    one = document(*WORKED)
    files["encoding-utf16-bom.xml"] = ("\ufeff<?xml version=\"1.0\" encoding=\"UTF-16\"?>" +
                                       one.replace("ALPHA", "ÄLPHA")).encode("utf-16-le")
    files["encoding-latin1.xml"] = ('<?xml version="1.0" encoding="ISO-8859-1"?>' +
                                    one.replace("ALPHA", "ÄLPHA £")).encode("latin-1")
    files["encoding-cp1252.xml"] = ('<?xml version="1.0" encoding="windows-1252"?>' +
                                    one.replace("ALPHA", "€LPHA œ")).encode("cp1252")
    files["broken-mismatched.xml"] = one.replace("</Portfolio>", "</Portfolios>").encode()
    files["broken-two-roots.xml"] = (one + "<Other/>").encode()
    files["broken-duplicate-attribute.xml"] = one.replace('Book="B1"', 'Book="B1" Book="B2"', 1).encode()
    for name, data in files.items():
        with open(os.path.join(outdir, name), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main(sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "documents"))
