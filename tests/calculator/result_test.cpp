// The result document and its safe replacement on disk.

#include <support/support.hpp>

#include <ql/errors.hpp>

#include <gtest/gtest.h>

#include <filesystem>
#include <limits>

using namespace quorvex;
using namespace quorvex::testing;
namespace fs = std::filesystem;

namespace {

    std::string expectedWorkedExample() {
        // The path is built from the source folder, so the test does not depend on the directory
        // it is started in.
        return readFile(std::string(QUORVEX_SOURCE_DIR) + "/examples/worked/expected-VaR.txt");
    }

    // Leaves only the given files in the folder: no temporary survives.
    std::vector<std::string> namesIn(const fs::path& folder) {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(folder))
            names.push_back(entry.path().filename().string());
        // A directory iterator gives no fixed order; sorting lets callers compare with a written
        // list.
        std::sort(names.begin(), names.end());
        return names;
    }

}

TEST(ResultDocument, WorkedExampleByteForByte) {
    TempDir dir;
    CVaR calculator(dir.file("VaR.txt"));
    calculator.setConsole({});
    // The run computes the figures and writeResult puts them on disk, so the calls must come in
    // this order.
    calculator.run(dir.write("doc.xml", workedExample()));
    calculator.writeResult();
    EXPECT_EQ(readFile(dir.file("VaR.txt")), expectedWorkedExample());
}

TEST(ResultDocument, NumberFormatsSignsAndNames) {
    // Only resultDocument is called, which returns the text, so nothing is written under this
    // path.
    CVaR calculator("unused");
    const QuantLib::Currency usd = CVaR::currencyFromCode("USD");
    // The values are chosen for six significant digits: 123456.78 rounds to 123457, 0.0001 stays
    // in plain form and 0.00001 turns into 1e-05. The negative amounts show that signs are dropped
    // in the output, except for a row's CurrentValue, which keeps its -100.5.
    calculator.summary.PortfolioValue = QuantLib::Money(-1234567.0, usd);
    calculator.summary.VaR = QuantLib::Money(123456.78, usd);
    calculator.summary.VaRPercent = 0.0001;
    calculator.summary.ExpectedLoss = QuantLib::Money(0.00001, usd);
    calculator.summary.ExpectedLossPercent = std::numeric_limits<double>::infinity();
    calculator.summary.UndiversifiedVaR = QuantLib::Money(-29.89, usd);
    calculator.summary.DiversificationBenefit = std::numeric_limits<double>::quiet_NaN();
    calculator.summary.ExpectedShortfall = QuantLib::Money(1e6, usd);
    calculator.summary.ExpectedShortfallPercent = 100.0;
    CVaR::VaR_Analysis row;
    // The zero that ends a converted cell must not reach the document; the expected row has the
    // name without it.
    row.ProductName = std::string("A \"quoted\" <name> & co") + '\0';
    row.CurrentValue = QuantLib::Money(-100.5, usd);
    row.MarginalVaR = QuantLib::Money(-1.5, usd);
    row.MarginalVaRPercent = -2.25;
    row.ComponentVaR = QuantLib::Money(3.0, usd);
    row.ComponentVaRPercent = 0.5;
    row.IncrementalVaR = QuantLib::Money(-0.01, usd);
    row.IncrementalVaRPercent = 7.0;
    // Its amounts are left as constructed and must print as plain 0.
    CVaR::VaR_Analysis unnamed;
    unnamed.ProductName = "";
    calculator.analysis = {row, unnamed};
    calculator.positionCount = 2;

    EXPECT_EQ(calculator.resultDocument(),
              "<Head>\n"
              "<PortfolioValue>1.23457e+06</PortfolioValue>\n"
              "<VaR>123457</VaR>\n"
              "<VaRPercent>0.0001</VaRPercent>\n"
              "<ExpectedLoss>1e-05</ExpectedLoss>\n"
              "<ExpectedLossPercent>inf</ExpectedLossPercent>\n"
              "<UndiversifiedVaR>29.89</UndiversifiedVaR>\n"
              "<DiversificationBenefit>nan</DiversificationBenefit>\n"
              "<ExpectedShortfall>1e+06</ExpectedShortfall>\n"
              "<ExpectedShortfallPercent>100</ExpectedShortfallPercent>\n"
              "<VaRAnalysis>\n"
              "<Row ProductName =\"A \"quoted\" <name> & co\" CurrentValue =\"-100.5\" "
              "MarginalVaR =\"1.5\" MarginalVaRPercent =\"2.25\" ComponentVaR =\"3\" "
              "ComponentVaRPercent =\"0.5\" IncrementalVaR =\"0.01\" "
              "IncrementalVaRPercent =\"7\"> </Row>\n"
              "<Row ProductName =\"\" CurrentValue =\"0\" MarginalVaR =\"0\" "
              "MarginalVaRPercent =\"0\" ComponentVaR =\"0\" ComponentVaRPercent =\"0\" "
              "IncrementalVaR =\"0\" IncrementalVaRPercent =\"0\"> </Row>\n"
              "</VaRAnalysis>\n"
              "</Head>");

    // never past the end of the rows, whatever the count says
    calculator.positionCount = 5;
    // "</Row>\n" has 7 characters, so the closing tag must begin right after the last of the two
    // rows, although the count says 5.
    EXPECT_EQ(calculator.resultDocument().find("</VaRAnalysis>"),
              calculator.resultDocument().rfind("</Row>\n") + 7);
    calculator.analysis.clear();
    // With no rows the opening and closing tags still stand, each on its own line.
    calculator.positionCount = 0;
    EXPECT_NE(calculator.resultDocument().find("<VaRAnalysis>\n</VaRAnalysis>\n</Head>"),
              std::string::npos);
}

TEST(ResultDocument, ReplacesTheEarlierDocumentWhole) {
    TempDir dir;
    const std::string path = dir.file("VaR.txt");
    CVaR calculator(path);
    calculator.setConsole({});
    calculator.run(dir.write("doc.xml", workedExample()));

    // Far longer than the result, so writing over the old file without cutting it would leave a
    // visible tail of x.
    dir.write("VaR.txt", std::string(100000, 'x'));
    calculator.writeResult();
    // The second call must replace the first document, not append to it.
    calculator.writeResult();
    EXPECT_EQ(readFile(path), expectedWorkedExample());
    // The folder holds just the input and the result, so the temporary file used for the
    // replacement is gone.
    EXPECT_EQ(namesIn(dir.path()), (std::vector<std::string>{"VaR.txt", "doc.xml"}));
}

TEST(ResultDocument, LinkAtThePathIsReplacedNotFollowed) {
    TempDir dir;
    const std::string victim = dir.write("victim.txt", "keep me");
    const std::string path = dir.file("VaR.txt");
    // The result path now leads to the other file; opening it for writing would destroy that
    // file's text.
    fs::create_symlink(victim, path);
    CVaR calculator(path);
    calculator.setConsole({});
    calculator.run(dir.write("doc.xml", workedExample()));
    calculator.writeResult();
    EXPECT_EQ(readFile(victim), "keep me");
    // The link itself has been replaced by a regular file, which is why the two paths now read
    // differently.
    EXPECT_FALSE(fs::is_symlink(path));
    EXPECT_EQ(readFile(path), expectedWorkedExample());
}

TEST(ResultDocument, FailedWriteNamesPathAndReasonAndKeepsTheOldDocument) {
    TempDir dir;
    // The folder does not exist, but this matters only at writeResult; the run before it must
    // still succeed.
    CVaR calculator(dir.file("missing-folder/VaR.txt"));
    calculator.setConsole({});
    calculator.run(dir.write("doc.xml", workedExample()));
    try {
        calculator.writeResult();
        FAIL() << "no error";
    } catch (const QuantLib::Error& e) {
        const std::string message = e.what();
        // The message has to carry the path as it was given and the system's reason for the
        // failure.
        EXPECT_NE(message.find(dir.file("missing-folder/VaR.txt")), std::string::npos) << message;
        EXPECT_NE(message.find("No such file or directory"), std::string::npos) << message;
    }

    // a folder standing at the result path stays as it was
    fs::create_directory(dir.file("VaR.txt"));
    // A file inside keeps the folder from being empty, so it cannot simply be replaced, and any
    // loss of its contents would show.
    dir.write("VaR.txt/inside", "old");
    CVaR second(dir.file("VaR.txt"));
    second.setConsole({});
    // Reuses the document written for the first calculator.
    second.run(dir.file("doc.xml"));
    EXPECT_THROW(second.writeResult(), QuantLib::Error);
    EXPECT_EQ(readFile(dir.file("VaR.txt/inside")), "old");
    // A failed replacement also has to clear away its temporary file.
    EXPECT_EQ(namesIn(dir.path()), (std::vector<std::string>{"VaR.txt", "doc.xml"}));
}
