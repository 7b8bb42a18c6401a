/*
 * Parses a text file of named point sets and hands them to the tests. The first call to
 * adversarial_point_sets reads the file; later calls share the same constant vector. A header line
 * gives a set's name, its point count and two comma-separated lists, and that many coordinate
 * lines follow directly. Input that does not parse ends in an exception, not in a skipped set.
 */
#include "adversarial_point_sets.h"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace quorvane::testing {

namespace {

// strtod stops at the first character it cannot use, so '1.5x' leaves end at the 'x' and throws.
// Empty text is tested apart, because there end already points at the terminator.
double number(const std::string& text, const std::string& where)
{
    char* end = nullptr;
    const double value = std::strtod(text.c_str(), &end);
    if (text.empty() || *end != '\0') throw std::runtime_error(where + ": '" + text + "' is not a number");
    return value;
}

template <class T, class Parse>
std::vector<T> list(const std::string& text, Parse parse)
{
    std::vector<T> out;
    std::stringstream items(text);
    for (std::string item; std::getline(items, item, ',');) out.push_back(parse(item));
    return out;
}

std::vector<AdversarialPointSet> read_sets(const char* path)
{
    std::ifstream file(path);
    if (!file) throw std::runtime_error(std::string("cannot open ") + path);
    std::vector<AdversarialPointSet> sets;
    std::string line;
    std::ptrdiff_t line_number = 0;
    auto where = [&] { return std::string(path) + ":" + std::to_string(line_number); };
    while (std::getline(file, line)) {
        ++line_number;
        if (line.empty() || line[0] == '#') continue;
        std::stringstream header(line);
        std::string word, ks, min_dists;
        AdversarialPointSet set;
        if (!(header >> word >> set.name >> set.n >> ks >> min_dists) || word != "set" || set.n < 0)
            throw std::runtime_error(where() + ": expected 'set NAME COUNT K,... MIN_DIST,...'");
        set.neighbours = list<std::int32_t>(ks, [](const std::string& s) { return std::stoi(s); });
        set.min_dists = list<double>(min_dists, [&](const std::string& s) { return number(s, where()); });
        set.points.resize(2 * static_cast<std::size_t>(set.n));
        for (std::int32_t i = 0; i < set.n; ++i) {
            ++line_number;
            std::string x, y;
            // Coordinates are taken as words and converted by number, since strtod also accepts
            // forms such as nan and inf.
            if (!std::getline(file, line) || !(std::stringstream(line) >> x >> y))
                throw std::runtime_error(where() + ": expected 'X Y'");
            set.points[static_cast<std::size_t>(i)] = number(x, where());
            set.points[static_cast<std::size_t>(i + set.n)] = number(y, where());
        }
        sets.push_back(std::move(set));
    }
    // Without this a test that loops over the sets would pass on an empty file.
    if (sets.empty()) throw std::runtime_error(std::string(path) + " holds no set");
    return sets;
}

}  // namespace

const std::vector<AdversarialPointSet>& adversarial_point_sets()
{
    static const std::vector<AdversarialPointSet> sets = read_sets(QUORVANE_ADVERSARIAL_POINT_SETS);
    return sets;
}

std::vector<double> reversed_points(const AdversarialPointSet& set)
{
    const std::size_t n = static_cast<std::size_t>(set.n);
    std::vector<double> out(2 * n);
    for (std::size_t i = 0; i < n; ++i) {
        // With n = 3, out[0] takes points[2] and out[3] takes points[5]: each half is reversed by
        // itself, so x stays paired with its y.
        out[i] = set.points[n - 1 - i];
        out[i + n] = set.points[2 * n - 1 - i];
    }
    return out;
}

}  // namespace quorvane::testing
