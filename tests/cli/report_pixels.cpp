// Looks at a screenshot of the HTML report and tells which of its chart
// colours it shows (the bars, the distribution with its tail, the fitted
// normal and each model's VaR and ES marks, the heatmap's cells, the backtest's exceptions, the totals
// row, a failed document of the index) and how far down and across the
// page goes.
//
// usage: report_pixels SCREENSHOT.png NAME=present|absent... [height<=PIXELS]
//        [width<=PIXELS]
// Exit status 0 when every check holds, 1 otherwise.

#include <png.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace {

    struct Colour {
        int r, g, b;
        long minimum; // pixels that show the chart element, not only its legend
    };

    // as the report draws them (report/reportcharts.hpp); the minimum is above
    // what the element's legend alone shows
    const std::map<std::string, Colour> colours = {
        {"component", {0x1f, 0x5f, 0xa8, 1000}},
        {"standalone", {0x8f, 0xb3, 0xde, 1000}},
        {"incremental", {0xe0, 0x7b, 0x00, 1000}},
        {"histogram", {0x9a, 0xa5, 0xb1, 2000}},
        {"tail", {0xf2, 0xb8, 0xb0, 250}},
        {"normal", {0x2b, 0x8c, 0xbe, 400}},
        // each model's VaR and ES lines over the distribution, beside its swatch and legend
        {"parametric", {0xb0, 0x18, 0x2a, 250}},
        {"ewma", {0x2e, 0x7d, 0x32, 250}},
        {"historical", {0x6a, 0x1b, 0x9a, 250}},
        {"cornish-fisher", {0x00, 0x83, 0x8f, 250}},
        {"exception", {0xff, 0x2f, 0xa0, 400}},
        // the diagonal of the correlations: +1
        {"heatmap", {0x67, 0x00, 0x1f, 1000}},
        {"totals", {0xff, 0xf1, 0xb8, 2000}},
        {"failed", {0xf6, 0xc6, 0xcc, 2000}},
    };

    bool readPng(const char* path, png_image& image, std::vector<png_byte>& pixels) {
        std::memset(&image, 0, sizeof image);
        image.version = PNG_IMAGE_VERSION;
        if (!png_image_begin_read_from_file(&image, path))
            return false;
        image.format = PNG_FORMAT_RGB;
        pixels.resize(PNG_IMAGE_SIZE(image));
        return png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr) != 0;
    }

}

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: report_pixels SCREENSHOT.png NAME=present|absent...\n");
        return 2;
    }
    png_image image;
    std::vector<png_byte> pixels;
    if (!readPng(argv[1], image, pixels)) {
        std::fprintf(stderr, "report_pixels: cannot read %s: %s\n", argv[1], image.message);
        return 1;
    }

    std::map<std::string, long> counts;
    long white = 0;
    std::size_t lowest = 0;    // one below the lowest row that is not all white
    std::size_t rightmost = 0; // one right of the rightmost column that is not all white
    const std::size_t total = std::size_t(image.width) * image.height;
    for (std::size_t i = 0; i < total; ++i) {
        const int r = pixels[3 * i], g = pixels[3 * i + 1], b = pixels[3 * i + 2];
        if (r == 255 && g == 255 && b == 255)
            ++white;
        else {
            lowest = i / image.width + 1;
            rightmost = std::max(rightmost, i % image.width + 1);
        }
        for (const auto& [name, c] : colours)
            if (std::abs(r - c.r) <= 6 && std::abs(g - c.g) <= 6 && std::abs(b - c.b) <= 6)
                ++counts[name];
    }
    std::printf("%s: %ux%u, %ld white, drawn down to row %zu\n", argv[1], image.width, image.height,
                white, lowest);

    bool ok = white < static_cast<long>(total);
    for (int k = 2; k < argc; ++k) {
        const std::string arg = argv[k];
        if (arg.compare(0, 8, "height<=") == 0) {
            const std::size_t most = std::stoul(arg.substr(8));
            // a page cut off by the window would pass unseen
            const bool fits = lowest <= most && lowest < image.height;
            std::printf("%-12s %7zu rows (at most %zu, window %u): %s\n", "height", lowest, most,
                        image.height, fits ? "fits" : "does not fit");
            ok = ok && fits;
            continue;
        }
        if (arg.compare(0, 7, "width<=") == 0) {
            const std::size_t most = std::stoul(arg.substr(7));
            // text running past the window would pass unseen
            const bool fits = rightmost <= most && rightmost < image.width;
            std::printf("%-12s %7zu columns (at most %zu, window %u): %s\n", "width", rightmost,
                        most, image.width, fits ? "fits" : "does not fit");
            ok = ok && fits;
            continue;
        }
        const auto eq = arg.find('=');
        const std::string name = arg.substr(0, eq);
        const auto colour = colours.find(name);
        if (eq == std::string::npos || colour == colours.end()) {
            std::fprintf(stderr, "report_pixels: unknown check %s\n", arg.c_str());
            return 2;
        }
        const bool wanted = arg.substr(eq + 1) == "present";
        const long n = counts[name];
        const bool shown = n >= colour->second.minimum;
        std::printf("%-12s %7ld pixels (shown from %ld): %s, expected %s\n", name.c_str(), n,
                    colour->second.minimum, shown ? "shown" : "not shown",
                    wanted ? "shown" : "not shown");
        ok = ok && shown == wanted;
    }
    return ok ? 0 : 1;
}
