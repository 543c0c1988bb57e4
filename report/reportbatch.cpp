// The batch's report pages and their index.

#include <files/files.hpp>
#include <report/reportbatch.hpp>
#include <report/reportcharts.hpp>
#include <report/reportformat.hpp>
#include <report/reportrun.hpp>

#include <fmt/format.h>

#include <cctype>
#include <cmath>
#include <ctime>
#include <exception>
#include <filesystem>
#include <limits>
#include <map>
#include <numeric>

namespace quorvex::cli {

    namespace fs = std::filesystem;
    using namespace report;

    namespace {

        //! a file name as a relative link: every byte outside the safe set percent-encoded
        std::string link(const std::string& name) {
            // Works byte by byte on the name as stored, so a multi-byte character becomes several
            // escapes. A space (0x20) gives "%20", and the UTF-8 bytes C3 A9 give "%C3%A9". A
            // slash is encoded too, so the result stays a single path segment.
            std::string out;
            const char* digits = "0123456789ABCDEF";
            for (const unsigned char c : name) {
                if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~')
                    out += static_cast<char>(c);
                else {
                    // The high four bits pick the first hex digit and the low four the second:
                    // 0x2F gives index 2, then 15, so "%2F". The loop variable is unsigned because
                    // a negative char would index before the digits and is undefined for isalnum.
                    out += '%';
                    out += digits[c >> 4];
                    out += digits[c & 15];
                }
            }
            return out;
        }

        // The class names here are the ones writeIndex puts on its cells, so rename them in both
        // places. A zone is coloured only when its text is green, yellow or red, as the class is
        // built by appending that text to "zone-". The background of failed rows is appended in
        // writeIndex, because its colour comes from a shared constant.
        const char* const indexStyle =
            "@page{size:A4;margin:12mm}"
            "body{font-family:sans-serif;font-size:13px;margin:24px;color:#222;max-width:800px}"
            "h1{font-size:1.5em}table{border-collapse:collapse;font-size:12px}"
            "th,td{border-bottom:1px solid #ddd;padding:4px 5px;text-align:left;vertical-align:top}"
            "th{white-space:nowrap}td.book{max-width:210px}td.page{max-width:120px}"
            ".book span,.page a{display:block;overflow:hidden;text-overflow:ellipsis;"
            "white-space:nowrap}.book .path{color:#666;font-size:11px}"
            ".book .reason{white-space:normal;overflow-wrap:anywhere;font-size:11px}"
            "td.n,th.n{text-align:right;font-variant-numeric:tabular-nums;white-space:nowrap}"
            "th.sortable{cursor:pointer}th[aria-sort=ascending]::after{content:\" \\25B2\"}"
            "th[aria-sort=descending]::after{content:\" \\25BC\"}"
            "span[class^=zone]{padding:1px 6px;border-radius:3px;font-weight:600}"
            ".zone-green{background:#c8e6c9}.zone-yellow{background:#fff59d}"
            ".zone-red{background:#ef9a9a}"
            "@media print{body{margin:0;max-width:none}}";

        /*! Sorts the index by a column when its heading is clicked (again:
            the other way round), or on load by the column that the address
            names ("#sort=var", "#sort=var-desc"). Numbers sort by value with
            the empty cells last; texts in the reader's collation.
        */
        const char* const sortScript =
            "(function(){var t=document.getElementById('index'),h=t.tHead.rows[0].cells;"
            "function sort(c,up){var b=t.tBodies[0],r=[].slice.call(b.rows),n=/\\bn\\b/"
            ".test(h[c].className);for(var k=0;k<h.length;k++)h[k].removeAttribute('aria-sort');"
            "h[c].setAttribute('aria-sort',up?'ascending':'descending');"
            "r.sort(function(x,y){var p=x.cells[c].getAttribute('data-v')||'',"
            "q=y.cells[c].getAttribute('data-v')||'';if(n){if(p===''||q==='')"
            "return(p==='')-(q==='');p=+p;q=+q;return up?p-q:q-p}var o=p.localeCompare(q);"
            "return up?o:-o});r.forEach(function(x){b.appendChild(x)})}"
            "[].forEach.call(h,function(e,c){e.className+=' sortable';e.tabIndex=0;"
            "e.onclick=function(){sort(c,e.getAttribute('aria-sort')!=='ascending')}});"
            "var m=/^#sort=([a-z]+)(-desc)?$/.exec(location.hash);if(m)[].forEach.call(h,"
            "function(e,c){if(e.getAttribute('data-key')===m[1])sort(c,!m[2])})})();";

        //! a number as a sort key: every digit it has, never a locale's comma
        std::string key(double value) {
            // Seventeen significant digits are enough to tell any two doubles apart, so rows sort
            // by the exact value even where their displayed texts agree. NaN and infinities give
            // an empty key, which the script puts last in both directions.
            return std::isfinite(value) ? fmt::format(FMT_STRING("{:.17g}"), value) : std::string();
        }

    }

    // The vectors run parallel: a job number is the book's position in the list and indexes all of
    // them. The entries are sized here, so later calls only assign to a slot and never grow the
    // vector.
    BatchReports::BatchReports(std::string folder, StandardOptions options,
                               const std::vector<BatchBook>& books)
    : folder_(std::move(folder)), options_(options), entries_(books.size()) {
        for (const BatchBook& book : books) {
            documents_.push_back(book.document);
            // The page takes its name from the result file, not from the document: a result
            // "out/a.json" gives the stem "a" and the page "a.html" in the report folder.
            names_.push_back(fs::path(book.result).stem().string());
            results_.push_back(book.result);
        }
    }

    // The job must be below the number of books; the index is not checked.
    std::string BatchReports::page(std::size_t job) const {
        return (fs::path(folder_) / (names_[job] + ".html")).string();
    }

    std::string BatchReports::index() const {
        return (fs::path(folder_) / "index.html").string();
    }

    // Looks for a page or the index that would land on one of the batch's own documents, and for a
    // page that would land on the index. Returns a sentence on the first clash found, or nothing
    // when there is none. It compares file identities instead of path texts.
    std::optional<std::string> BatchReports::plan() const {
        std::map<FileIdentity, std::string> inputs;
        // When two entries name the same file, emplace keeps the first, and that is the spelling a
        // message shows.
        for (const std::string& document : documents_)
            inputs.emplace(inputIdentity(document), document);
        const FileIdentity indexId = outputIdentity(index());
        for (std::size_t k = 0; k < names_.size(); ++k) {
            // A result named "index.json" has the stem "index", so its page would be the batch
            // index itself. That case is tested before the lookup among the documents.
            const FileIdentity id = outputIdentity(page(k));
            if (id == indexId)
                return "the report of " + shown(documents_[k]) +
                       " would overwrite the batch index " + shown(index());
            const auto input = inputs.find(id);
            if (input != inputs.end())
                return "the report of " + shown(documents_[k]) + " would overwrite the document " +
                       shown(input->second);
        }
        // The loop compares the pages only, so the index needs its own lookup among the documents.
        const auto input = inputs.find(indexId);
        if (input != inputs.end())
            return "the batch index would overwrite the document " + shown(input->second);
        return std::nullopt;
    }

    std::optional<std::string> BatchReports::prepare() const { return createFolder(folder_); }

    // Returns the page as text and leaves writing it to the caller. It takes no lock because it
    // does not touch the entries, which are what the mutex guards.
    std::string BatchReports::render(std::size_t job, const FinishedRun& run,
                                     const std::string& name) const {
        const RunFiles files{name, {{"Document", documents_[job]}}, results_[job]};
        return reportPage(run, files, options_);
    }

    // Records a finished job for the index. The entry is built completely before the lock is
    // taken, so the mutex is held only for the move into the slot.
    void BatchReports::computed(std::size_t job, const FinishedRun& run, const std::string& name) {
        const Inputs& inputs = run.inputs;
        const ReportFigures& figures = run.figures;
        Entry entry;
        entry.status = Entry::computed;
        entry.name = name;
        // The start value 0.0 makes the sum a double; a book without positions gets 0.
        entry.value = std::accumulate(inputs.values.begin(), inputs.values.end(), 0.0);
        entry.positions = inputs.values.size();
        if (figures.standard) {
            entry.var = figures.standard->var;
            entry.expectedShortfall = figures.standard->expectedShortfall;
        } else {
            // NaN marks the missing figures: their sort keys become empty, while the row still
            // counts as computed and shows the reason under the book's name.
            entry.var = entry.expectedShortfall = std::numeric_limits<double>::quiet_NaN();
            entry.reason = "standard figures not available: " + figures.standardReason;
        }
        // The zone stays empty both when there is no backtest and when the backtest has no zone;
        // the index then leaves the cell blank.
        if (figures.backtest)
            entry.zone = figures.backtest->zone.value_or(std::string());
        entry.currency = inputs.currency;
        // This makes the index link to the page. Nothing here looks for the file, so the caller
        // has to see to it that the page exists.
        entry.page = true;
        std::lock_guard<std::mutex> lock(mutex_);
        entries_[job] = std::move(entry);
    }

    // Joins the reasons into one text, "a" and "b" becoming "a; b". The whole slot is replaced, so
    // the last call for a job decides what the index shows.
    void BatchReports::failed(std::size_t job, const std::vector<std::string>& reasons) {
        Entry entry;
        entry.status = Entry::failed;
        for (const std::string& reason : reasons)
            entry.reason += (entry.reason.empty() ? "" : "; ") + reason;
        std::lock_guard<std::mutex> lock(mutex_);
        entries_[job] = std::move(entry);
    }

    std::optional<std::string> BatchReports::writeIndex() const {
        // Held until the file is written, so the rows and the counts describe the same state;
        // computed and failed wait meanwhile. The mutex is not recursive, so neither may be called
        // from here.
        std::lock_guard<std::mutex> lock(mutex_);
        std::size_t failures = 0;
        std::string rows;
        const std::string model = std::string(modelName(options_.model)) +
                                  (options_.ewmaLambda ? ", EWMA" : "");
        // the books' one currency goes in the headings; amounts of several keep their own
        std::string currency;
        bool mixed = false;
        for (const Entry& e : entries_)
            if (e.status == Entry::computed) {
                // EUR followed by EUR leaves this false; EUR followed by USD sets it, and it stays
                // set for the rest of the loop. Books that were not computed have no say in the
                // currency.
                mixed = mixed || (!currency.empty() && e.currency != currency);
                currency = e.currency;
            }
        // With one currency, say EUR, the headings read "Value (EUR)" and the cells carry bare
        // amounts. When currencies are mixed the headings stay plain and each amount gets its own
        // unit below.
        const std::string heading =
            currency.empty() || mixed ? std::string() : " (" + escape(currency) + ")";
        for (std::size_t k = 0; k < entries_.size(); ++k) {
            const Entry& e = entries_[k];
            const bool ok = e.status == Entry::computed;
            // A job that never reported counts as a failure too, so the two counts in the page's
            // summary add up to the number of documents.
            failures += ok ? 0 : 1;
            const std::string unit = !mixed || e.currency.empty() ? "" : " " + escape(e.currency);
            const std::string page = names_[k] + ".html";
            const std::string path = shown(documents_[k]);
            // The fallback for a book without a name, which is also the case for failed jobs:
            // "in/a.json" is listed as "a".
            const std::string name = e.name.empty() ? fs::path(documents_[k]).stem().string()
                                                    : e.name;
            const std::string status = ok                          ? "computed"
                                       : e.status == Entry::failed ? "failed"
                                                                   : "not run";
            // The visible text is for reading and data-v is what the script sorts by. Rows that
            // were not computed get both empty, so placeholder values in their entries never show
            // as figures.
            const auto number = [&](double v, const std::string& text) {
                return "<td class=\"n\" data-v=\"" + (ok ? key(v) : std::string()) + "\">" +
                       (ok ? text : std::string()) + "</td>";
            };
            // The cells must keep the order of the headings further down, because the script sorts
            // column c by each row's cell c. Names, paths and reasons are escaped since they land
            // in HTML text and in quoted attributes. Jobs that did not run share the "failed"
            // class and so its colour.
            rows += std::string("<tr class=\"") + (ok ? "computed" : "failed") +
                    "\"><td class=\"book\" data-v=\"" + escape(name) + "\"><span title=\"" +
                    escape(name) + "\">" + escape(name) + "</span><span class=\"path\" title=\"" +
                    escape(path) + "\">" + escape(shown(fs::path(documents_[k]).filename().string())) +
                    "</span>" +
                    (e.reason.empty() ? ""
                                      : "<span class=\"reason\">" + escape(e.reason) + "</span>") +
                    "</td><td data-v=\"" + status +
                    "\">" + status + "</td>" + number(e.value, amount(e.value) + unit) +
                    number(static_cast<double>(e.positions), count(e.positions)) +
                    "<td data-v=\"" + (ok ? escape(model) : std::string()) + "\">" +
                    (ok ? escape(model) : std::string()) + "</td>" +
                    number(e.var, amount(e.var) + unit) +
                    number(e.expectedShortfall, amount(e.expectedShortfall) + unit) +
                    "<td data-v=\"" + escape(e.zone) + "\">" +
                    (e.zone.empty() ? std::string()
                                    : "<span class=\"zone-" + escape(e.zone) + "\">" +
                                          escape(e.zone) + "</span>") +
                    "</td><td class=\"page\" data-v=\"" + (e.page ? escape(page) : std::string()) +
                    "\">" +
                    (e.page ? "<a href=\"" + link(page) + "\" title=\"" + escape(page) + "\">" +
                                  escape(page) + "</a>"
                            : std::string("none")) +
                    "</td></tr>\n";
        }
        // The policy blocks every load except inline style and script, so both must be embedded in
        // the page. The script stands after the table because it looks the table up as soon as it
        // runs. A data-key must consist of lowercase letters to be usable in "#sort=", and the
        // class "n" on a heading selects numeric sorting.
        std::string html =
            "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
            "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; "
            "style-src 'unsafe-inline'; script-src 'unsafe-inline'\">\n"
            "<title>VaR reports of a batch</title>\n<style>" +
            std::string(indexStyle) + "tr.failed td{background:" + colour::failed +
            "}</style>\n</head>\n<body>\n<h1>VaR reports of a batch</h1>\n<p>" +
            count(entries_.size()) + " documents: " + count(entries_.size() - failures) +
            " computed, " + count(failures) + " failed. VaR and ES under the " + escape(model) +
            " model, over each document's holding period" +
            (options_.backtestWindow ? "; zone of the backtest over windows of " +
                                           count(*options_.backtestWindow) + " returns"
                                     : std::string()) +
            ". Click a heading to sort by it.</p>\n<table id=\"index\"><thead><tr>"
            "<th data-key=\"name\">Book</th><th data-key=\"status\">Status</th>"
            "<th class=\"n\" data-key=\"value\">Value" +
            heading +
            "</th><th class=\"n\" data-key=\"positions\">Positions</th>"
            "<th data-key=\"model\">Model</th><th class=\"n\" data-key=\"var\">VaR" +
            heading + "</th><th class=\"n\" data-key=\"es\">ES" + heading +
            "</th><th data-key=\"zone\">Zone</th>"
            "<th data-key=\"report\">Report</th></tr></thead>\n<tbody>\n" +
            rows + "</tbody></table>\n<script>" + sortScript + "</script>\n</body>\n</html>\n";
        // A failed write comes back as a message, in the same form that plan uses, instead of an
        // exception.
        try {
            replaceFile(index(), html);
        } catch (const std::exception& e) {
            return std::string(e.what());
        }
        return std::nullopt;
    }

}
