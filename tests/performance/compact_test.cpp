// The compact document with and without a document type declaration,
// which changes nothing the walks see: each document is run twice, plain
// and with one, and everything the readers print and store must be the
// same. The conformance corpus holds the reference walk's traces.

#include <support/support.hpp>

#include <document/compactdocument.hpp>

#include <ql/errors.hpp>

#include <gtest/gtest.h>

#include <filesystem>

using quorvex::CVaR;
using namespace quorvex::testing;

namespace {

    // Inserts the declaration after an XML declaration, which must stay at the very start, or at
    // offset 0 if there is none. After <?xml version="1.0"?> the offset is 19 + 2 = 21. No line
    // break is added, so line numbers in failure messages stay the same in both documents. The
    // name need not match the root element, since only validation compares them.
    std::string withDocumentType(const std::string& bytes) {
        std::size_t at = 0;
        if (bytes.compare(0, 5, "<?xml") == 0)
            at = bytes.find("?>") + 2;
        return bytes.substr(0, at) + "<!DOCTYPE anything>" + bytes.substr(at);
    }

    // What a run prints and stores up to its results.
    struct Reading {
        std::string console;
        CVaR::TextTable portfolioTable, priceTable, exchangeRateTable;
        double positionCount = 0, dayCount = 0, exchangeRateCount = 0;
        std::string varModel, currency, error, loadError;
        double holdingPeriod = 0, confidenceLevel = 0, simulationCount = 0;

        // Runs the file once and copies the state out, as the calculator ends with this
        // constructor. The copies are made after a caught error too, so what a failed run had
        // stored by then is compared as well. An exception other than a QuantLib error leaves the
        // constructor and fails the test.
        explicit Reading(const std::string& path) {
            CVaR calculator("never-written-VaR.txt"); // a run alone writes nothing
            Console out;
            out.attach(calculator);
            try {
                calculator.run(path);
            } catch (const QuantLib::Error& e) {
                error = e.what();
            }
            console = out.text;
            portfolioTable = calculator.portfolioTable;
            priceTable = calculator.priceTable;
            exchangeRateTable = calculator.exchangeRateTable;
            positionCount = calculator.positionCount;
            dayCount = calculator.dayCount;
            exchangeRateCount = calculator.exchangeRateCount;
            varModel = calculator.parameters.varModel;
            // A run that stops early can leave the currency empty, and an empty currency has no
            // code to read.
            currency = calculator.parameters.reportingCurrency.empty()
                           ? ""
                           : calculator.parameters.reportingCurrency.code();
            holdingPeriod = calculator.parameters.holdingPeriod;
            confidenceLevel = calculator.parameters.confidenceLevel;
            simulationCount = calculator.parameters.simulationCount;
            loadError = calculator.lastLoadError();
        }
    };

    // a message about the plain document as it reads for the typed one
    std::string sameFolder(std::string message) {
        // The search resumes at the replaced spot, not behind it: "/typed/" cannot match again,
        // and its last slash may open the next match, as in "/plain/plain/".
        for (std::size_t at = message.find("/plain/"); at != std::string::npos;
             at = message.find("/plain/", at))
            message.replace(at, 7, "/typed/");
        return message;
    }

    //! true when the compact document held the plain document
    bool expectSameReading(const TempDir& dir, const std::string& name, const std::string& bytes,
                           bool mustLoad = true) {
        // Names the case in each failure below, since all of them share these lines.
        SCOPED_TRACE(name);
        // the same file name, which failure messages quote
        std::filesystem::create_directories(dir.path() / "plain");
        // Called for each case with the same folder; create_directories accepts one that already
        // exists.
        std::filesystem::create_directories(dir.path() / "typed");
        const std::string plain = dir.write("plain/" + name + ".xml", bytes);
        const std::string typed = dir.write("typed/" + name + ".xml", withDocumentType(bytes));
        quorvex::xml::CompactDocument compact, typedCompact;
        const quorvex::xml::LoadResult loaded = compact.load(plain);
        // Whether the plain document loaded. With mustLoad false a refusal is allowed, but the
        // typed document must then be refused too.
        const bool held = static_cast<bool>(loaded);
        if (mustLoad) {
            EXPECT_TRUE(held) << loaded.message();
        }
        EXPECT_EQ(static_cast<bool>(typedCompact.load(typed)), held);

        // The plain file gives the first reading and the typed file the second, each with a
        // calculator of its own, so no rows or counts carry over.
        const Reading fast(plain), reference(typed);
        // Compared without sameFolder, so the console text must not quote the path; only the two
        // messages further down are adjusted for it.
        EXPECT_EQ(fast.console, reference.console);
        EXPECT_EQ(fast.portfolioTable, reference.portfolioTable);
        EXPECT_EQ(fast.priceTable, reference.priceTable);
        EXPECT_EQ(fast.exchangeRateTable, reference.exchangeRateTable);
        // Exact equality on doubles is intended: both runs read the same digits, so there is no
        // rounding to allow for.
        EXPECT_EQ(fast.positionCount, reference.positionCount);
        EXPECT_EQ(fast.dayCount, reference.dayCount);
        EXPECT_EQ(fast.exchangeRateCount, reference.exchangeRateCount);
        EXPECT_EQ(fast.varModel, reference.varModel);
        EXPECT_EQ(fast.currency, reference.currency);
        EXPECT_EQ(fast.holdingPeriod, reference.holdingPeriod);
        EXPECT_EQ(fast.confidenceLevel, reference.confidenceLevel);
        EXPECT_EQ(fast.simulationCount, reference.simulationCount);
        EXPECT_EQ(sameFolder(fast.error), reference.error);
        EXPECT_EQ(sameFolder(fast.loadError), reference.loadError);
        // Lets the corpus test count the documents that really loaded, apart from those that were
        // merely refused alike.
        return held;
    }

    const std::string rates =
        "<VarExchangeRate><Rates><Rate From=\"EUR\" To=\"USD\" Value=\"1.08\"/></Rates>"
        "</VarExchangeRate>";

    // Two positions, of which only the first can be renamed by the caller.
    std::string book(const std::string& name = "ALPHA") {
        return portfolio({position(name, "6", "100"), position("BETA", "4", "100")});
    }

    const std::string history = prices("3", {{"100", "102", "101"}, {"50", "49", "51"}});

}

TEST(CompactDocument, ReadsTheCorpusAlikeWithADocumentType) {
    // The UTF-8 documents without a document type of their own; broken
    // ones load neither way.
    TempDir dir;
    // Counts loaded documents so that the test cannot pass on an empty folder or a filter that
    // skips too much.
    std::size_t held = 0;
    for (const auto& entry : std::filesystem::directory_iterator(QUORVEX_CONFORMANCE_DIR)) {
        const std::string stem = entry.path().stem().string();
        const std::string bytes = readFile(entry.path().string());
        // A search by rfind from position 0 looks at the start only, so this tests a prefix. The
        // encoding documents are left out because ASCII bytes inserted into, say, UTF-16 would
        // spoil them, and those with a document type because XML allows just one.
        if (entry.path().extension() != ".xml" || stem.rfind("encoding-", 0) == 0 ||
            bytes.find("<!DOCTYPE") != std::string::npos)
            continue;
        // A stem starting with "broken-" gives mustLoad false: such a document need not load, but
        // both forms must agree on the outcome and the messages.
        if (expectSameReading(dir, stem, bytes, stem.rfind("broken-", 0) != 0))
            ++held;
    }
    EXPECT_GT(held, 50u);
}

TEST(CompactDocument, ReadsTextsSpacesAndNamesAlikeWithADocumentType) {
    TempDir dir;
    const std::string p = parameters("10", "99");
    // A name starting with "broken-" marks a document that may be refused, as in the corpus. Among
    // the cases, "references" and "attribute-white-space" form a pair: XML turns a literal tab or
    // line break in an attribute into a space, so a name written with them reads "a b c  d", while
    // the references &#9; and &#10; keep the real tab and line break.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"indented-preserve",
         "<Doc>\n  " + p +
             "\n  <Portfolio xml:space=\"preserve\">\n    <Name> Book </Name>\n"
             "    <Positions>" +
             position("A", "6", "1") + position("B", "4", "1") + "</Positions></Portfolio>" +
             history + "</Doc>"},
        {"preserve-then-default", "<Doc xml:space=\"preserve\"> " + p +
                                      " <Portfolio xml:space=\"default\"> <N> x </N> "
                                      "<Positions> " +
                                      position("A", "6", "1") + " " + position("B", "4", "1") +
                                      " </Positions> </Portfolio> " + history + " </Doc>"},
        {"preserved-blank-rows",
         "<Doc>" + p + "<Portfolio><N>n</N><Positions xml:space=\"preserve\">  " +
             position("A", "6", "1") + "</Positions></Portfolio>" + history + "</Doc>"},
        {"cdata-and-text",
         "<Doc>" + p +
             "<Portfolio><N>a <![CDATA[  b  ]]> c<![CDATA[]]></N>\n <M> <![CDATA[ ]]> </M>"
             "<Positions>" +
             position("A", "6", "1") + position("B", "4", "1") + "</Positions></Portfolio>" +
             history + "</Doc>"},
        {"comments-and-instructions",
         "<?xml version=\"1.0\"?><!-- before --><?app go?><Doc>" + p +
             "<Portfolio><N>a<!-- c -->b <?pi data?> c</N><!--x--><Positions>" +
             position("A", "6", "1") + "<!-- row -->" + position("B", "4", "1") +
             "</Positions></Portfolio>" + history + "</Doc><!-- after -->"},
        {"references",
         "<Doc>" + p + "<Portfolio><N>&lt;a&gt; &amp; &#65;&#x42; &quot;</N><Positions>" +
             position("A&amp;B &#38; &lt;&#x3E;", "6", "1") + position("t&#9;a&#10;b", "4", "1") +
             "</Positions></Portfolio>" + history + "</Doc>"},
        {"attribute-white-space", "<Doc>" + p + "<Portfolio><N>n</N><Positions>" +
                                      position("a\tb\nc  d", "6", "1") + position("B", " 4 ", "1") +
                                      "</Positions></Portfolio>" + history + "</Doc>"},
        {"namespaces", "<q:Doc xmlns:q=\"urn:q\" xmlns=\"urn:d\">" + p +
                           "<q:Portfolio xmlns:r=\"urn:r\" r:at=\"1\"><N>n</N><Positions>" +
                           position("A", "6", "1") +
                           "<r:Row xmlns:s=\"urn:s\" a=\"1\" s:b=\"2\"/>" +
                           "</Positions></q:Portfolio>" + history + rates + "</q:Doc>"},
        // refused alike, with the prefix and its line
        {"broken-unbound-prefix", "<Doc>" + p + "<u:Portfolio><N>n</N><Positions/></u:Portfolio>" +
                                      book() + history + "</Doc>"},
        {"mixed-rows", "<Doc>" + p + "<Portfolio><N>n</N><Positions>" + position("A", "6", "1") +
                           "<Position>text <b>bold</b></Position>" + position("B", "4", "1") +
                           "</Positions></Portfolio>" + history + "</Doc>"},
        {"nested-sections",
         "<Doc>" + p + "<Portfolio><N>outer</N><Positions>" + position("A", "6", "1") +
             "<Portfolio a=\"1\"><N>inner</N><Positions>" + position("B", "4", "1") +
             "</Positions></Portfolio></Positions></Portfolio>" + history + "</Doc>"},
        {"two-price-sections", "<Doc>" + p + book() + history + history + rates + rates + "</Doc>"},
        {"section-without-children", "<Doc>" + p + "<Portfolio/>" + book() + history + "</Doc>"},
        {"non-ascii", "<Doc>" + p + "<Portfolio><N>Bücher € 𝄞</N><Positions>" +
                          position("Zürich €", "6", "1") + position("東京", "4", "1") +
                          "</Positions></Portfolio>" + history + "</Doc>"},
        {"split-white-space",
         "<Doc>" + p +
             "<Portfolio><N>hello   <b>x</b> &#32;<c/>a&#32;b &#32;<d/>c&#160; </N>"
             "<Positions>" +
             position("A", "6", "1") + "</Positions></Portfolio>" + history + "</Doc>"},
        {"root-is-section",
         "<Portfolio><N>n</N><Positions>" + position("A", "6", "1") + "</Positions></Portfolio>"},
        // adjacent sections join into one node, also across dropped white
        // space; a long one arrives from the parser in pieces
        {"adjacent-cdata",
         "<Doc>" + p +
             "<Portfolio><N><![CDATA[ a ]]><![CDATA[b]]> <![CDATA[ c ]]><B/>"
             "<![CDATA[" +
             std::string(5000, 'x') + "]]></N><![CDATA[ ]]><![CDATA[]]><Positions>" +
             position("A", "6", "1") + "</Positions></Portfolio>" + history + "</Doc>"},
    };
    // The prefix alone decides whether loading is required, so a new case that is meant to be
    // refused has to carry it.
    for (const auto& [name, bytes] : cases)
        expectSameReading(dir, name, bytes, name.rfind("broken-", 0) != 0);
}

namespace {

    // ASCII text as UTF-16, little-endian, with a byte-order mark
    std::string utf16(const std::string& ascii) {
        // The byte-order mark FF FE announces the low byte first, which is the order the loop
        // writes.
        std::string out("\xFF\xFE", 2);
        for (const char c : ascii) {
            // The character is the low byte and zero the high one, so '<' becomes 3C 00. This
            // holds only for ASCII input; a byte of a longer UTF-8 sequence would turn into a
            // character of its own.
            out += c;
            out += '\0';
        }
        return out;
    }

}

TEST(CompactDocument, SaysWhyADocumentDoesNotLoad) {
    TempDir dir;
    std::string crowded = "<Doc>\n<!-- a=\"1\" -->\n<Row";
    // Runs from a0 to a1000, one attribute over the limit of 1000. The names differ because a
    // repeated attribute would already make the document malformed and give another reason.
    for (int k = 0; k < 1001; ++k)
        crowded += " a" + std::to_string(k) + "=\"1\"";
    crowded += "/></Doc>";
    // The sizes sit just past the limits. The single text has 10000001 bytes; the two CDATA
    // sections have 6000000 + 4000001 = 10000001, so neither is too long alone and only their
    // joined length is refused. The UTF-16 case expects the same line and reason as its ASCII
    // twin, so counting must not depend on the encoding.
    struct Case {
        const char* name;
        std::string bytes;
        int line;
        std::string reason;
    } cases[] = {
        {"broken", "<Doc>\n<Portfolio></Doc>", 2,
         "Opening and ending tag mismatch: Portfolio line 2 and Doc"},
        {"huge-text", "<Doc>" + std::string(10000001, 'x') + "</Doc>", 1,
         "a text is longer than 10000000 bytes"},
        {"huge-cdata",
         "<Doc><![CDATA[" + std::string(6000000, 'x') + "]]><![CDATA[" + std::string(4000001, 'y') +
             "]]></Doc>",
         1, "a text is longer than 10000000 bytes"},
        {"crowded", crowded, 3, "an element has more than 1000 attributes"},
        {"crowded-utf16", utf16(crowded), 3, "an element has more than 1000 attributes"},
        {"undeclared-entity", "<!DOCTYPE Doc []>\n<Doc>&e;</Doc>", 2, "Entity 'e' not defined"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new document for each case, so that no reason or line can be left from the one before.
        quorvex::xml::CompactDocument document;
        const std::string path = dir.write(std::string(c.name) + ".xml", c.bytes);
        const quorvex::xml::LoadResult result = document.load(path);
        EXPECT_FALSE(result);
        EXPECT_EQ(result.file, path);
        EXPECT_EQ(result.line, c.line);
        EXPECT_EQ(result.reason, c.reason);
    }
    // One object serves all the loads that follow, so a load must succeed after an earlier one has
    // failed.
    quorvex::xml::CompactDocument document;
    EXPECT_EQ(document.load(dir.file("missing.xml")).reason, "No such file or directory");
    EXPECT_TRUE(document.load(dir.write("plain.xml", "<Doc>" + std::string(1000, 'x') + "</Doc>")));
    // 1,000 attributes are allowed, and quoted '>' or '<' in the document
    // type or a comment do not end a tag
    std::string full = "<!DOCTYPE Doc [<!ENTITY e \"<b a='1'>\"><!-- \" -->]><Doc><!-- ' -->"
                       "<Row";
    // Runs from a0 to a999, exactly the limit, and each value is a quoted '>' that would cut the
    // tag short if quotes were ignored.
    for (int k = 0; k < 1000; ++k)
        full += " a" + std::to_string(k) + "='>'";
    EXPECT_TRUE(document.load(dir.write("full.xml", full + "/></Doc>")));
}

TEST(CompactDocument, KeepsEntityTextsAndLeavesDefaultedAttributesOut) {
    TempDir dir;
    quorvex::xml::CompactDocument document;
    // Entity v is expanded in two steps: its declaration turns &#38; into an ampersand and stores
    // 1&#38;2, and its use in an attribute then reads 1&2. Entity e mixes text and an element, so
    // its use in N brings in both.
    const std::string bytes = "<!DOCTYPE Doc [<!ENTITY e \"x &amp; <i>y</i>\">"
                              "<!ENTITY v \"1&#38;#38;2\">"
                              "<!ATTLIST Row extra CDATA \"d\" xml:space CDATA \"preserve\">]>"
                              "<Doc><N>a &e; b</N><Row k=\"&v;&#38;&v;\"> </Row></Doc>";
    const quorvex::xml::LoadResult loaded = document.load(dir.write("typed.xml", bytes));
    ASSERT_TRUE(loaded) << loaded.message();
    using Id = quorvex::xml::CompactDocument::Id;
    // The expected text joins "a ", the entity's "x &" without the blank before <i>, then "y" and
    // " b".
    const Id name = document.elementsByTagName("N").at(0);
    // in an entity's text too, white space before markup is dropped
    EXPECT_EQ(document.text(name), "a x &y b");
    const std::vector<Id> parts = document.children(name);
    // The three children are the text before the reference, the reference itself and the text
    // after it; what the entity expands to is not listed among them.
    ASSERT_EQ(parts.size(), 3u);
    EXPECT_EQ(document.typeString(parts[1]), "entityreference");
    EXPECT_EQ(document.name(parts[1]), "e");
    // The reference reads as empty when asked directly, although the text of its parent includes
    // the expansion.
    EXPECT_EQ(document.text(parts[1]), "");
    const Id row = document.elementsByTagName("Row").at(0);
    // The declaration gives Row defaults for extra and xml:space, but only k, which is written out
    // in the tag, is counted.
    ASSERT_EQ(document.attributeCount(row), 1u);
    EXPECT_EQ(document.attributeName(row, 0), "k");
    // The value is put together as 1&2 from v, an ampersand from &#38;, and 1&2 from v again.
    EXPECT_EQ(document.attributeCell(row, 0), "1&2&1&2");
    EXPECT_EQ(document.text(row), " ") << "a defaulted xml:space keeps the blank";

    // An entity of white space has no nodes after its use in element
    // content; its use in an attribute later gives it one, which the
    // earlier reference then reads too. xml:space counts as expanded.
    const std::string later = "<!DOCTYPE Doc [<!ENTITY s \"&#32;\"><!ENTITY p \"pre\">]>"
                              "<Doc><N>a&s;b</N><Row k=\"&s;\"/><M xml:space=\"&p;serve\"> </M>"
                              "</Doc>";
    // Loads into the object that held the previous document, so the elements are looked up afresh
    // below.
    ASSERT_TRUE(document.load(dir.write("later.xml", later)));
    // The blank between the letters comes from entity s, which gets its text node only through the
    // attribute of Row, further down the document.
    EXPECT_EQ(document.text(document.elementsByTagName("N").at(0)), "a b");
    // The attribute value is "pre" from entity p followed by "serve", which makes "preserve", so
    // the single blank stays.
    EXPECT_EQ(document.text(document.elementsByTagName("M").at(0)), " ");
}
