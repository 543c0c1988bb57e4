// Shared helpers of the tests: temporary folders, documents written from
// text, and a console that records what the calculator prints.

#ifndef quorvex_tests_support_hpp
#define quorvex_tests_support_hpp

#include <facade/VaR.hpp>
#include <support/files.hpp>

#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>

namespace quorvex::testing {

    //! A fresh folder, removed with everything in it at the end of the scope.
    class TempDir {
      public:
        TempDir() {
            std::random_device seed;
            path_ = std::filesystem::temp_directory_path() /
                    ("quorvex-test-" + std::to_string(seed()) + "-" + std::to_string(seed()));
            std::filesystem::create_directories(path_);
        }
        ~TempDir() {
            std::error_code ignored;
            std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                                         std::filesystem::perm_options::add, ignored);
            std::filesystem::remove_all(path_, ignored);
        }
        TempDir(const TempDir&) = delete;
        TempDir& operator=(const TempDir&) = delete;

        const std::filesystem::path& path() const { return path_; }
        std::string file(const std::string& name) const { return (path_ / name).string(); }

        //! writes the bytes to a file of the folder and returns its path
        std::string write(const std::string& name, const std::string& bytes) const {
            std::ofstream out(file(name), std::ios::binary);
            out << bytes;
            return file(name);
        }

      private:
        std::filesystem::path path_;
    };

    //! Records the calculator's console output.
    struct Console {
        std::string text;
        void attach(CVaR& calculator) {
            calculator.setConsole([this](std::string_view piece) { text += piece; });
        }
    };

    inline std::wstring wide(const std::string& utf8) {
        std::wstring result = CVaR::toWide(utf8);
        result.resize(std::wcslen(result.c_str()));
        return result;
    }

    //! One position row of a portfolio section, with the eleven cells.
    inline std::string position(const std::string& name, const std::string& price,
                                const std::string& quantity, const std::string& currency = "USD") {
        return "<Position Book=\"B\" Trader=\"T\" ProductName=\"" + name + "\" UnitPrice=\"" +
               price + "\" Quantity=\"" + quantity + "\" Currency=\"" + currency +
               "\" TradeDate=\"d6\" ValueDate=\"d7\" Delta=\"8\" Duration=\"9\" Comment=\"x\"/>";
    }

    //! A price section: one row per price, grouped by position.
    inline std::string prices(const std::string& days,
                              const std::vector<std::vector<std::string>>& series) {
        std::string rows;
        for (const auto& s : series)
            for (const auto& p : s)
                rows += "<Price Position=\"p\" Date=\"d\" Close=\"" + p + "\"/>";
        return "<VarDataPeriod><Days>" + days + "</Days><Prices>" + rows +
               "</Prices></VarDataPeriod>";
    }

    inline std::string parameters(const std::string& holding, const std::string& confidence,
                                  const std::string& currency = "USD") {
        return "<GetVarParam><VaRModel>Parametric</VaRModel><VaRHoldingPeriod>" + holding +
               "</VaRHoldingPeriod><VaRConfidenceLevel>" + confidence +
               "</VaRConfidenceLevel><ReportingCurrency>" + currency +
               "</ReportingCurrency><VaRSimulation>1000</VaRSimulation></GetVarParam>";
    }

    inline std::string portfolio(const std::vector<std::string>& positions) {
        std::string rows;
        for (const auto& p : positions)
            rows += p;
        return "<Portfolio><PortfolioName>Book</PortfolioName><Positions>" + rows +
               "</Positions></Portfolio>";
    }

    inline std::string document(const std::string& body) {
        return "<Doc>" + body + "</Doc>";
    }

    //! The worked example: two positions of 600 and 400, five prices each.
    inline std::string workedExample(const std::string& holding = "10",
                                     const std::string& confidence = "99") {
        return document(
            parameters(holding, confidence) +
            portfolio({position("ALPHA", "6", "100"), position("BETA", "4", "100")}) +
            prices("5", {{"100", "102", "101", "103", "104"}, {"50", "49", "51", "50.5", "52"}}));
    }

}

#endif
