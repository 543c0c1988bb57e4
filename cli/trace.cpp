/*
 * Routes trace text to nowhere, to standard output, or to a buffer that finish() writes out.
 */
#include "trace.hpp"
#include "files.hpp"

#include <utility>

namespace quorvex::cli {

    TraceTarget::TraceTarget(bool wanted, std::string file)
    : wanted_(wanted), file_(std::move(file)) {}

    ConsoleWriter TraceTarget::writer() {
        if (!wanted_)
            return {};
        if (file_.empty())
            return standardOutput();
        // Captures this, so the target must outlive the writer and stay where it is.
        return [this](std::string_view text) { text_.append(text); };
    }

    void TraceTarget::finish() const {
        if (wanted_ && !file_.empty())
            replaceFile(file_, text_);
    }

}
