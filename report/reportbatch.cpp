// The batch's report pages and their index.

#include <files/files.hpp>
#include <report/reportbatch.hpp>
#include <report/reportcharts.hpp>
#include <report/reportformat.hpp>
#include <report/reportrun.hpp>

#include <cctype>
#include <ctime>
#include <exception>
#include <filesystem>
#include <limits>
#include <map>
#include <system_error>

namespace quorvex::cli {

    namespace fs = std::filesystem;
    using namespace report;

    namespace {

        //! a file name as a relative link: every byte outside the safe set percent-encoded
        std::string link(const std::string& name) {
            std::string out;
            const char* digits = "0123456789ABCDEF";
            for (const unsigned char c : name) {
                if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~')
                    out += static_cast<char>(c);
                else {
                    out += '%';
                    out += digits[c >> 4];
                    out += digits[c & 15];
                }
            }
            return out;
        }

        //! a path as HTML that may break after each separator rather than inside a name
        std::string breakablePath(const std::string& path) {
            std::string out;
            for (const char c : escape(path)) {
                out += c;
                if (c == '/' || c == '\\')
                    out += "<wbr>";
            }
            return out;
        }

        const char* const indexStyle =
            "@page{size:A4;margin:12mm}"
            "body{font-family:sans-serif;font-size:13px;margin:24px;color:#222;max-width:760px}"
            "h1{font-size:1.5em}table{border-collapse:collapse}"
            "th,td{border-bottom:1px solid #ddd;padding:4px 8px;text-align:left;vertical-align:top;"
            "overflow-wrap:anywhere}"
            "th,td:nth-child(2){white-space:nowrap}"
            "td.n,th.n{text-align:right;font-variant-numeric:tabular-nums;white-space:nowrap}";

    }

    BatchReports::BatchReports(std::string folder, StandardOptions options,
                               const std::vector<BatchJob>& jobs)
    : folder_(std::move(folder)), options_(options), entries_(jobs.size()) {
        for (const BatchJob& job : jobs) {
            documents_.push_back(job.document);
            names_.push_back(fs::path(job.result).stem().string());
        }
    }

    std::string BatchReports::page(std::size_t job) const {
        return (fs::path(folder_) / (names_[job] + ".html")).string();
    }

    std::string BatchReports::index() const {
        return (fs::path(folder_) / "index.html").string();
    }

    std::string BatchReports::plan() const {
        std::map<FileIdentity, std::string> inputs;
        for (const std::string& document : documents_)
            inputs.emplace(inputIdentity(document), document);
        const FileIdentity indexId = outputIdentity(index());
        for (std::size_t k = 0; k < names_.size(); ++k) {
            const FileIdentity id = outputIdentity(page(k));
            if (id == indexId)
                return "the report of " + shown(documents_[k]) +
                       " would overwrite the batch index " + shown(index());
            const auto input = inputs.find(id);
            if (input != inputs.end())
                return "the report of " + shown(documents_[k]) + " would overwrite the document " +
                       shown(input->second);
        }
        const auto input = inputs.find(indexId);
        if (input != inputs.end())
            return "the batch index would overwrite the document " + shown(input->second);
        return std::string();
    }

    std::string BatchReports::prepare() const {
        std::error_code error;
        fs::create_directories(folder_, error);
        if (error || !fs::is_directory(folder_))
            return "cannot create the folder " + shown(folder_) + ": " +
                   (error ? error.message() : std::string("not a folder"));
        return std::string();
    }

    std::string BatchReports::render(std::size_t job, const CVaR& calculator,
                                     const ReportFigures& figures) const {
        const RunInfo run{documents_[job], calculator.resultPath()};
        return htmlReport(reportSources(calculator, figures, run, options_, std::time(nullptr)));
    }

    void BatchReports::computed(std::size_t job, const CVaR& calculator,
                                const ReportFigures& figures) {
        Entry entry;
        entry.status = Entry::computed;
        if (figures.standard) {
            entry.var = figures.standard->var;
            entry.expectedShortfall = figures.standard->expectedShortfall;
        } else {
            entry.var = entry.expectedShortfall = std::numeric_limits<double>::quiet_NaN();
            entry.reason = "standard figures not available: " + figures.standardReason;
        }
        const QuantLib::Currency& c = calculator.parameters.reportingCurrency;
        entry.currency = c.empty() ? std::string() : c.code();
        entry.page = true;
        std::lock_guard<std::mutex> lock(mutex_);
        entries_[job] = std::move(entry);
    }

    void BatchReports::failed(std::size_t job, const std::vector<std::string>& reasons) {
        Entry entry;
        entry.status = Entry::failed;
        for (const std::string& reason : reasons)
            entry.reason += (entry.reason.empty() ? "" : "; ") + reason;
        std::lock_guard<std::mutex> lock(mutex_);
        entries_[job] = std::move(entry);
    }

    std::string BatchReports::writeIndex() const {
        std::lock_guard<std::mutex> lock(mutex_);
        std::size_t failures = 0;
        std::string rows;
        for (std::size_t k = 0; k < entries_.size(); ++k) {
            const Entry& e = entries_[k];
            const bool ok = e.status == Entry::computed;
            failures += ok ? 0 : 1;
            const std::string unit = e.currency.empty() ? "" : " " + escape(e.currency);
            const std::string name = names_[k] + ".html";
            rows += std::string("<tr class=\"") + (ok ? "computed" : "failed") + "\"><td>" +
                    breakablePath(shown(documents_[k])) + "</td><td>" +
                    (ok                          ? "computed"
                     : e.status == Entry::failed ? "failed"
                                                 : "not run") +
                    "</td><td class=\"n\">" + (ok ? amount(e.var) + unit : "") +
                    "</td><td class=\"n\">" + (ok ? amount(e.expectedShortfall) + unit : "") +
                    "</td><td>" +
                    (e.page ? "<a href=\"" + link(name) + "\">" + escape(name) + "</a>" : "") +
                    (e.reason.empty() ? "" : (e.page ? "<br>" : "") + escape(e.reason)) +
                    "</td></tr>\n";
        }
        std::string html =
            "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
            "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; "
            "style-src 'unsafe-inline'\">\n<title>VaR reports of a batch</title>\n<style>" +
            std::string(indexStyle) + "tr.failed td{background:" + colour::failed +
            "}</style>\n</head>\n<body>\n<h1>VaR reports of a batch</h1>\n<p>" +
            count(entries_.size()) + " documents: " + count(entries_.size() - failures) +
            " computed, " + count(failures) + " failed. VaR and ES under the " +
            escape(std::string(modelName(options_.model))) +
            " model, over each document's holding period.</p>\n<table id=\"index\"><tr>"
            "<th>Document</th><th>Status</th><th class=\"n\">VaR</th><th class=\"n\">ES</th>"
            "<th>Report or reason</th></tr>\n" +
            rows + "</table>\n</body>\n</html>\n";
        try {
            replaceFile(index(), html);
        } catch (const std::exception& e) {
            return e.what();
        }
        return std::string();
    }

}
