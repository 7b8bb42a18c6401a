#include "point_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <limits>
#include <string_view>

#include "cli_error.h"
#include "numbers.h"

namespace quorvane::cli {
namespace {

constexpr std::size_t max_count = std::numeric_limits<std::int32_t>::max();

std::string read_whole_file(const std::string& path)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) throw cli_error(path + ": " + std::strerror(errno));
    std::string text;
    char buffer[1 << 16];
    for (;;) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            const int error = errno;
            ::close(fd);
            throw cli_error(path + ": " + std::strerror(error));
        }
        if (got == 0) break;
        text.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(fd);
    return text;
}

struct field {
    std::string_view text;
    std::size_t column;  // 1-based
};

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; }

// Fields between commas may be empty ("1,,2"); blanks alone separate
// fields too, and any run of them counts once.
std::vector<field> split_fields(std::string_view line)
{
    std::vector<field> fields;
    std::size_t i = 0;
    const auto skip_blanks = [&] {
        while (i < line.size() && is_blank(line[i])) ++i;
    };
    skip_blanks();
    if (i == line.size()) return fields;
    for (;;) {
        const std::size_t start = i;
        while (i < line.size() && !is_blank(line[i]) && line[i] != ',') ++i;
        fields.push_back({line.substr(start, i - start), start + 1});
        skip_blanks();
        if (i == line.size()) break;
        if (line[i] == ',') {
            ++i;
            skip_blanks();
            if (i == line.size()) {
                fields.push_back({line.substr(i, 0), i + 1});
                break;
            }
        }
    }
    return fields;
}

// Built by appending: GCC 12 warns falsely (-Wrestrict) on "'" + string.
std::string quoted(std::string_view text, std::string_view what)
{
    std::string message(1, '\'');
    message.append(text).append("' ").append(what);
    return message;
}

bool any_number(const std::vector<field>& fields)
{
    for (const field& f : fields) {
        double ignored;
        if (parse_double(f.text, ignored) != parse_status::not_a_number) return true;
    }
    return false;
}

class line_error {
public:
    line_error(const std::string& path, std::size_t line) : path_(path), line_(line) {}

    [[noreturn]] void at(std::size_t column, const std::string& message) const
    {
        throw cli_error(path_ + ":" + std::to_string(line_) + ":" + std::to_string(column) +
                        ": " + message);
    }

private:
    const std::string& path_;
    std::size_t line_;
};

} // namespace

point_file read_point_file(const std::string& path)
{
    const std::string text = read_whole_file(path);
    point_file result;
    result.path = path;

    std::string_view rest(text);
    if (rest.starts_with("\xEF\xBB\xBF")) rest.remove_prefix(3);  // a UTF-8 byte-order mark

    std::vector<double> rows;  // row-major while reading
    bool first_content_line = true;
    for (std::size_t line_no = 1; !rest.empty(); ++line_no) {
        const std::size_t newline = rest.find('\n');
        std::string_view line = rest.substr(0, newline);
        rest.remove_prefix(newline == std::string_view::npos ? rest.size() : newline + 1);
        if (const std::size_t hash = line.find('#'); hash != std::string_view::npos) {
            line = line.substr(0, hash);
        }

        const std::vector<field> fields = split_fields(line);
        if (fields.empty()) continue;
        if (first_content_line) {
            first_content_line = false;
            if (!any_number(fields)) continue;
        }

        const line_error error(path, line_no);
        for (const field& f : fields) {
            if (f.text.empty()) error.at(f.column, "empty field");
        }
        if (result.count == 0) {
            if (fields.size() > max_count) {
                error.at(fields[max_count].column, "more than 2147483647 coordinates");
            }
            result.dim = fields.size();
            result.first_point_line = line_no;
        } else if (fields.size() != result.dim) {
            const std::size_t column = fields.size() > result.dim
                                           ? fields[result.dim].column
                                           : fields.back().column + fields.back().text.size();
            error.at(column, "row has " + count_of(fields.size(), "number") + ", line " +
                                 std::to_string(result.first_point_line) + " has " +
                                 std::to_string(result.dim));
        }
        if (result.count == max_count) error.at(1, "more than 2147483647 points");

        for (const field& f : fields) {
            double value;
            switch (parse_double(f.text, value)) {
            case parse_status::ok:
                break;
            case parse_status::not_a_number:
                error.at(f.column, quoted(f.text, "is not a number"));
            case parse_status::out_of_range:
                error.at(f.column, quoted(f.text, "is out of the range of a double"));
            }
            rows.push_back(value);
        }
        ++result.count;
    }
    if (result.count == 0) throw cli_error(path + ": no points");

    result.coords.resize(rows.size());
    for (std::size_t i = 0; i < result.count; ++i) {
        for (std::size_t c = 0; c < result.dim; ++c) {
            result.coords[i + c * result.count] = rows[i * result.dim + c];
        }
    }
    return result;
}

} // namespace quorvane::cli
