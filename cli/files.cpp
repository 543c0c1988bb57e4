/*
 * Writes the bytes to a dot-named file with a random suffix in the target's folder, closes it,
 * then renames it over the target. A failure at any of these steps throws, after an attempt to
 * remove the temporary file if it was created.
 */
#include "files.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>
#include <stdexcept>
#include <system_error>

namespace quorvex::cli {

    namespace fs = std::filesystem;

    void replaceFile(const std::string& target, const std::string& bytes) {
        // One generator per thread, so concurrent calls share no generator state.
        thread_local std::mt19937_64 random{std::random_device{}()};
        const fs::path path(target);
        const fs::path folder = path.has_parent_path() ? path.parent_path() : fs::path(".");
        const auto fail = [&target](const std::string& reason) {
            return std::runtime_error("cannot write " + target + ": " + reason);
        };

        std::FILE* file = nullptr;
        fs::path temporary;
        // Only a name already taken is worth another try; other errors end the loop at once.
        for (int attempt = 0; attempt < 100 && !file; ++attempt) {
            char suffix[40];
            std::snprintf(suffix, sizeof suffix, ".%016llx.tmp",
                          static_cast<unsigned long long>(random()));
            temporary = folder / ("." + path.filename().string() + suffix);
            // "x": fail rather than reuse a file that is already there
            file = std::fopen(temporary.string().c_str(), "wbx");
            if (!file && errno != EEXIST)
                break;
        }
        if (!file)
            throw fail(std::strerror(errno));

        // Empty input passes: 0 bytes written equals a size of 0.
        const bool written = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
        // Saved before fclose() can change errno. fclose() also flushes, so a full disk may show
        // only there.
        const int writeError = errno;
        const bool closed = std::fclose(file) == 0;
        if (!written || !closed) {
            const int error = written ? errno : writeError;
            std::error_code ignored;
            fs::remove(temporary, ignored);
            throw fail(std::strerror(error));
        }

        std::error_code renamed;
        fs::rename(temporary, path, renamed);
        if (renamed) {
            std::error_code ignored;
            fs::remove(temporary, ignored);
            throw fail(renamed.message());
        }
    }

}
