// The benchmark's peer: a minimal program that parses a document with
// pugixml and sums every price of its price section, the third attribute
// of each row of the section's last child. bench/run.py times it beside
// quorvex-var.
//
//     quorvex-bench-pugixml DOCUMENT

#include <pugixml.hpp>

#include <cstdio>
#include <string_view>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: quorvex-bench-pugixml DOCUMENT\n");
        return 2;
    }
    pugi::xml_document document;
    const pugi::xml_parse_result parsed = document.load_file(argv[1]);
    if (!parsed) {
        std::fprintf(stderr, "%s: %s at byte %td\n", argv[1], parsed.description(),
                     static_cast<std::ptrdiff_t>(parsed.offset));
        return 1;
    }
    const pugi::xml_node section = document.find_node(
        [](const pugi::xml_node& node) { return std::string_view(node.name()) == "VarDataPeriod"; });
    double sum = 0.0;
    std::size_t prices = 0;
    for (const pugi::xml_node row : section.last_child().children()) {
        pugi::xml_attribute cell = row.first_attribute();
        for (int k = 0; k < 2 && cell; ++k)
            cell = cell.next_attribute();
        if (cell) {
            sum += cell.as_double();
            ++prices;
        }
    }
    std::printf("%zu prices, sum %.17g\n", prices, sum);
    return 0;
}
