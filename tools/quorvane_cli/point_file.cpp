/*
 * Reads a table of points, from a file or standard input, into one block of doubles with an
 * optional id for each point. The whole input is held in memory first; record_reader then cuts it
 * into records whose fields are views that last only until the next record. The first record
 * decides whether there is a header, the columns are chosen from it and the options, and the first
 * data row fixes the width that later rows must match. Values are gathered row by row and put in
 * column order once the number of points is known. Bad input throws a cli_error that names the
 * input.
 */
#include "point_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <deque>
#include <limits>
#include <string_view>

#include "cli_error.h"
#include "excerpt.h"
#include "numbers.h"
#include "progress.h"

namespace quorvane::cli {
namespace {

// Limits the points and also the fields in a row. The messages below spell the number out, so they
// must change with it.
constexpr std::size_t max_count = std::numeric_limits<std::int32_t>::max();

// Reads to the end of the input and returns its bytes unchanged. The progress report is optional
// and may be null.
std::string read_whole_input(const std::string& path, const std::string& name, progress* report)
{
    const bool from_stdin = path == "-";
    const int fd = from_stdin ? STDIN_FILENO : ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) throw cli_error(name + ": " + std::strerror(errno));
    struct stat info;
    std::uint64_t size = 0;
    // The size is only a hint, for the reservation and the progress total. It stays 0 for a pipe,
    // and the loop below reads until read() returns 0 whatever the size says.
    if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode)) {
        size = static_cast<std::uint64_t>(info.st_size);
    }
    if (report) report->begin("reading " + name, size, "bytes");
    std::string text;
    if (size > 0) text.reserve(size);
    std::string buffer(std::size_t{1} << 20, '\0');
    for (;;) {
        const ssize_t got = ::read(fd, buffer.data(), buffer.size());
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            // Saved first, because close() may overwrite errno before the message is made.
            const int error = errno;
            if (!from_stdin) ::close(fd);
            throw cli_error(name + ": " + std::strerror(error));
        }
        if (got == 0) break;
        text.append(buffer.data(), static_cast<std::size_t>(got));
        if (report) report->advance_to(text.size());
    }
    if (!from_stdin) ::close(fd);
    return text;
}

// The text is a view into the input or into the reader's storage_, so a field must be used or
// copied before the next call of next().
struct field {
    std::string_view text;  // unquoted, doubled quotes made single
    std::size_t line;       // where it starts, 1-based
    // 1-based and counted in bytes; for a quoted field it is the column of the opening quote.
    std::size_t column;
};

// A lone '\r' ends a line too; consume_line_end takes "\r\n" as one end, so lines are not counted
// twice.
bool is_line_end(char c) { return c == '\n' || c == '\r'; }

// Puts the place before the message as name:line:column, for example "a.csv:3:7: ...".
[[noreturn]] void fail_at(const std::string& name, std::size_t line, std::size_t column,
                          const std::string& message)
{
    throw cli_error(name + ":" + std::to_string(line) + ":" + std::to_string(column) + ": " +
                    message);
}

// Splits the text into records of fields, one record per line with
// content (a quoted field may run over line ends).
class record_reader {
public:
    // Both the text and the name are kept by reference, so they must outlive the reader.
    record_reader(std::string_view text, delimiter_kind kind, const std::string& name)
        : text_(text), name_(name), kind_(kind)
    {
        // Whitespace falls to ',' as well, since a comma may separate fields in that mode too;
        // quoted_field relies on this when it checks what follows a closing quote. Detection has
        // to be settled before the reader is made.
        delimiter_ = kind == delimiter_kind::semicolon ? ';'
                     : kind == delimiter_kind::tab     ? '\t'
                                                       : ',';
    }

    // Offset in bytes of the first character not yet read, which the parser reports as its
    // progress.
    std::size_t position() const { return pos_; }

    // The next record that holds a field; false at the end of the text.
    bool next(std::vector<field>& fields, std::size_t& record_line)
    {
        // A blank or comment line leaves fields empty and the loop moves on to the next line. Each
        // round consumes at least one character, so it comes to an end.
        while (pos_ < text_.size()) {
            fields.clear();
            // Ends the life of the previous record's unescaped fields, which is why fields is
            // cleared along with it.
            storage_.clear();
            record_line = line_;
            read_record(fields);
            if (!fields.empty()) return true;
        }
        return false;
    }

private:
    bool at_end() const { return pos_ == text_.size(); }
    // Must not be called at the end of the text; callers test at_end() first.
    char peek() const { return text_[pos_]; }
    std::size_t column() const { return pos_ - line_start_ + 1; }

    bool is_blank(char c) const
    {
        if (c == ' ') return true;
        // With tabs as the delimiter a tab must not be skipped as a blank, or empty fields would
        // vanish: "1\t\t3" has three fields, the middle one empty.
        if (c == '\t') return kind_ != delimiter_kind::tab;
        return kind_ == delimiter_kind::whitespace && (c == '\v' || c == '\f');
    }
    // A '#' outside quotes starts a comment even in the middle of a line, so "1,2#3" holds the
    // fields 1 and 2. Inside quotes it is plain text, because quoted_field does not ask this until
    // the quote is closed.
    bool ends_record() const { return at_end() || is_line_end(peek()) || peek() == '#'; }
    void skip_blanks()
    {
        while (!at_end() && is_blank(peek())) ++pos_;
    }

    void consume_line_end()
    {
        // The last line may lack a line end; then there is nothing to consume and the line count
        // stays.
        if (at_end()) return;
        if (peek() == '\r' && pos_ + 1 < text_.size() && text_[pos_ + 1] == '\n') ++pos_;
        ++pos_;
        ++line_;
        line_start_ = pos_;
    }

    // The rest of the line, comment or not, and its line end.
    void end_record()
    {
        while (!at_end() && !is_line_end(peek())) ++pos_;
        consume_line_end();
    }

    // Returns a view straight into the input unless a doubled quote has to be made single; only
    // then is the field built up in storage_. The place of the opening quote is kept, as the field
    // may end on a later line.
    field quoted_field()
    {
        const std::size_t start_line = line_, start_column = column();
        ++pos_;  // the opening quote
        const std::size_t start = pos_;
        std::string* copy = nullptr;  // made only when a doubled quote needs it
        for (;;) {
            if (at_end()) {
                fail_at(name_, start_line, start_column,
                        "a quoted field is not closed by the end of the file; a quote inside "
                        "a quoted field is written as two (\"\")");
            }
            const char c = peek();
            if (c == '"') {
                if (pos_ + 1 < text_.size() && text_[pos_ + 1] == '"') {
                    // The copy starts with what came before the first doubled quote. For "a""b" it
                    // begins as a, gains one quote, and the loop then adds b.
                    if (!copy) copy = &storage_.emplace_back(text_.substr(start, pos_ - start));
                    copy->push_back('"');
                    pos_ += 2;
                    continue;
                }
                break;
            }
            if (is_line_end(c)) {
                if (copy) copy->push_back(c);
                // Must be worked out before consume_line_end moves pos_ past both characters. Line
                // ends stay in the field as they were written, while the line count goes on for
                // later messages.
                const bool crlf = c == '\r' && pos_ + 1 < text_.size() && text_[pos_ + 1] == '\n';
                if (copy && crlf) copy->push_back('\n');
                consume_line_end();
                continue;
            }
            if (copy) copy->push_back(c);
            ++pos_;
        }
        const std::string_view value =
            copy ? std::string_view(*copy) : text_.substr(start, pos_ - start);
        ++pos_;  // the closing quote
        skip_blanks();
        // After the closing quote and any blanks there must be a record end or a delimiter. In
        // whitespace mode a blank just skipped is a separator in itself, so "a" "b" is two fields,
        // while "a"b is an error.
        const bool separated = ends_record() || peek() == delimiter_ ||
                               (kind_ == delimiter_kind::whitespace && pos_ > 0 &&
                                is_blank(text_[pos_ - 1]));
        if (!separated) {
            fail_at(name_, line_, column(),
                    quoted_excerpt(text_.substr(pos_, 1)) +
                        " follows a closing quote; a quote inside a quoted field is written "
                        "as two (\"\")");
        }
        return {value, start_line, start_column};
    }

    // Reads an unquoted field, which may be empty: "1,,3" gives an empty one between the commas. A
    // quote that is not the first character is kept as ordinary text.
    field plain_field()
    {
        const std::size_t start = pos_, start_column = column();
        if (kind_ == delimiter_kind::whitespace) {
            while (!ends_record() && !is_blank(peek()) && peek() != ',') ++pos_;
            return {text_.substr(start, pos_ - start), line_, start_column};
        }
        while (!ends_record() && peek() != delimiter_) ++pos_;
        // Blanks before the field were skipped by read_record; those after it are dropped here,
        // while blanks inside it stay.
        std::size_t end = pos_;
        while (end > start && is_blank(text_[end - 1])) --end;
        return {text_.substr(start, end - start), line_, start_column};
    }

    field next_field()
    {
        if (!at_end() && peek() == '"') return quoted_field();
        return plain_field();
    }

    // Leaves fields empty for a blank or comment line, and otherwise stops on the start of the
    // next line. In whitespace mode a run of blanks, or one comma with blanks around it, separates
    // two fields: "1 , 2" has two fields and "1,,2" three.
    void read_record(std::vector<field>& fields)
    {
        skip_blanks();
        if (ends_record()) {
            end_record();
            return;
        }
        for (;;) {
            fields.push_back(next_field());
            if (kind_ == delimiter_kind::whitespace) {
                skip_blanks();
                if (!at_end() && peek() == ',') {
                    ++pos_;
                    skip_blanks();
                    if (ends_record()) {
                        // A comma at the end of the record announces one more field, so "1 2," has
                        // three. Blanks at the end add none.
                        fields.push_back({text_.substr(pos_, 0), line_, column()});
                        break;
                    }
                } else if (ends_record()) {
                    break;
                }
            } else {
                if (ends_record()) break;
                // Both field readers stop at a delimiter if the record goes on, so this steps over
                // exactly that. After a last delimiter the loop runs once more and adds an empty
                // field.
                ++pos_;  // the delimiter
                skip_blanks();
            }
        }
        end_record();
    }

    // Offsets such as pos_ and line_start_ count from the start of this view.
    std::string_view text_;
    const std::string& name_;
    delimiter_kind kind_;
    char delimiter_;
    std::size_t pos_ = 0;
    std::size_t line_ = 1;
    std::size_t line_start_ = 0;
    // A deque leaves its strings where they are when one is added at the end. In a vector they
    // could move, and the views into them would dangle.
    std::deque<std::string> storage_;  // fields with doubled quotes, kept until the next record
};

// The delimiter of the first data line: the second line with content, or
// the first when there is only one, since a header may say nothing.
delimiter_kind detect_delimiter(std::string_view text, const std::string& name)
{
    // chosen is overwritten by each line with content, and the loop stops at the second, so it
    // ends up as the second such line or the only one.
    std::size_t pos = 0, line = 1, found = 0;
    std::string_view chosen;
    std::size_t chosen_line = 0;
    while (pos < text.size() && found < 2) {
        std::size_t end = pos;
        while (end < text.size() && !is_line_end(text[end])) ++end;
        const std::string_view this_line = text.substr(pos, end - pos);
        const std::size_t content = this_line.find_first_not_of(" \t\v\f");
        if (content != std::string_view::npos && this_line[content] != '#') {
            chosen = this_line;
            chosen_line = line;
            ++found;
        }
        pos = end;
        const bool crlf = pos + 1 < text.size() && text[pos] == '\r' && text[pos + 1] == '\n';
        // Steps over the line end, if there is one; on the last line without one, pos is already
        // at the end of the text and the loop stops.
        pos += crlf ? 2 : pos < text.size() ? 1 : 0;
        ++line;
    }
    bool comma = false, semicolon = false, tab = false, in_quotes = false;
    for (const char c : chosen) {
        // A doubled quote flips this twice, so the state is right again after it.
        if (c == '"') in_quotes = !in_quotes;
        if (in_quotes) continue;
        if (c == '#') break;
        comma |= c == ',';
        semicolon |= c == ';';
        tab |= c == '\t';
    }
    // The flags add up as integers, giving the number of different delimiters seen. A line such as
    // "1,5;2,5" holds two and is refused, because a guess could split the numbers wrongly.
    if (comma + semicolon + tab > 1) {
        std::string held;
        for (const auto& [present, what] : {std::pair{comma, "','"}, std::pair{semicolon, "';'"},
                                            std::pair{tab, "tab"}}) {
            if (!present) continue;
            held += held.empty() ? "" : " and ";
            held += what;
        }
        throw cli_error(name + ":" + std::to_string(chosen_line) +
                        ": cannot tell the delimiter: the line holds " + held +
                        " outside quotes; give --delimiter comma, semicolon, tab or whitespace");
    }
    if (comma) return delimiter_kind::comma;
    if (semicolon) return delimiter_kind::semicolon;
    if (tab) return delimiter_kind::tab;
    // Covers a line with a single field as well, which has no delimiter to show.
    return delimiter_kind::whitespace;
}

// A written "nan" is not caught here; the parser finds it after the conversion.
bool is_missing_text(std::string_view text) { return text.empty() || text == "NA"; }

bool is_number_text(std::string_view text)
{
    double ignored;
    // A number too large for a double still counts as one, so "1e999" in the first line is not
    // taken for header text but reported later as out of range.
    return parse_double(text, ignored) != parse_status::not_a_number;
}

std::string describe(const column_ref& c)
{
    // A number of 0 means that the column was given by name.
    return c.number ? std::to_string(c.number) : quoted_excerpt(c.name);
}

// Owns its text, because the header's fields no longer exist once the first data row has been
// read.
struct header_name {
    std::string text;
    std::size_t column;  // where it starts on the header's line
};

// The 0-based index of a column named in the header, or given by number.
std::size_t resolve(const column_ref& c, const char* option,
                    const std::vector<header_name>* header,
                    const std::string& name, std::size_t header_line)
{
    // Column numbers are 1-based. The width is not checked here; the parser does that against the
    // first data row. The header may be null only on this path.
    if (c.number) return c.number - 1;
    // The size stands for "not found", as no index can equal it. The search goes on after a match,
    // so that a name found twice is refused; repeated names that no option asks for do no harm.
    std::size_t found = header->size();
    for (std::size_t i = 0; i < header->size(); ++i) {
        if ((*header)[i].text != c.name) continue;
        if (found != header->size()) {
            throw cli_error(name + ":" + std::to_string(header_line) + ": the header names " +
                            quoted_excerpt(c.name) + " in columns " + std::to_string(found + 1) +
                            " and " + std::to_string(i + 1) + "; give " + option +
                            " the column's number");
        }
        found = i;
    }
    if (found == header->size()) {
        std::string names;
        // Lists at most eight names, to keep the message short for a wide table.
        for (std::size_t i = 0; i < header->size() && i < 8; ++i) {
            names += (i ? ", " : "") + quoted_excerpt((*header)[i].text);
        }
        if (header->size() > 8) names += ", ...";
        throw cli_error(name + ":" + std::to_string(header_line) + ": " + option + " " +
                        quoted_excerpt(c.name) + ": no such column in the header (" + names +
                        "); give a name from the header or a 1-based column number");
    }
    return found;
}

} // namespace

// Escapes the path once for use in messages and leaves the rest to parse_point_file; the text
// lives here until that returns.
point_file read_point_file(const std::string& path, const read_options& options)
{
    const std::string name = path == "-" ? "standard input" : escaped(path, std::string::npos);
    const std::string text = read_whole_input(path, name, options.report);
    return parse_point_file(text, name, options);
}

// Works on text already in memory, with file_name used as given in messages. It settles encoding,
// delimiter, header and columns in that order, then converts the rows. At least one data row is
// needed, or it throws.
point_file parse_point_file(std::string_view text, const std::string& file_name,
                            const read_options& options)
{
    point_file result;
    result.name = file_name;
    const std::string& name = result.name;

    std::string_view rest(text);
    if (rest.starts_with("\xFF\xFE") || rest.starts_with("\xFE\xFF")) {
        throw cli_error(name + ": the file is in UTF-16 (it starts with the byte-order mark " +
                        (rest[0] == '\xFF' ? std::string("FF FE") : std::string("FE FF")) +
                        "); save it as UTF-8, e.g. with iconv -f UTF-16 -t UTF-8");
    }
    // Left in, it would stick to the first field, and a leading 1 would no longer parse as a
    // number.
    if (rest.starts_with("\xEF\xBB\xBF")) rest.remove_prefix(3);  // a UTF-8 byte-order mark

    const delimiter_kind kind = options.delimiter == delimiter_kind::detect
                                    ? detect_delimiter(rest, name)
                                    : options.delimiter;
    record_reader reader(rest, kind, name);
    if (options.report) options.report->begin("parsing " + name, rest.size(), "bytes");

    // A column given by name can only be found in a header, so one name among the options makes
    // the first record the header without looking at its contents.
    const bool by_name = (options.id && !options.id->number) ||
                         std::any_of(options.columns.begin(), options.columns.end(),
                                     [](const column_ref& c) { return !c.number; });
    const bool every_field_a_coordinate = options.columns.empty() && !options.id;

    std::vector<field> fields;
    std::size_t line_no = 0;
    if (!reader.next(fields, line_no)) throw cli_error(name + ": no points");

    // Which fields are coordinates and which one is the id: by number
    // alone to tell whether the first line is a header, then by the
    // header's names too.
    std::vector<std::size_t> coordinate_columns;
    constexpr std::size_t no_column = std::numeric_limits<std::size_t>::max();
    std::size_t id_column = no_column;
    const auto choose_columns = [&](const std::vector<header_name>* header, std::size_t width,
                                    std::size_t header_line) {
        // Cleared because this runs a second time once the header is known.
        coordinate_columns.clear();
        id_column = no_column;
        // The id comes before the coordinates, since the default choice below leaves it out: with
        // three fields and --id 2, the coordinates are columns 1 and 3. Columns listed in the
        // options keep their given order instead.
        if (options.id) id_column = resolve(*options.id, "--id", header, name, header_line);
        for (const column_ref& c : options.columns) {
            coordinate_columns.push_back(resolve(c, "--columns", header, name, header_line));
        }
        if (options.columns.empty()) {
            for (std::size_t i = 0; i < width; ++i) {
                if (i != id_column) coordinate_columns.push_back(i);
            }
        }
    };

    bool header = by_name;
    if (!by_name) {
        choose_columns(nullptr, fields.size(), line_no);
        bool any_number = false, all_missing = true;
        for (const std::size_t c : coordinate_columns) {
            // A column number beyond this record is passed over for now; the check of needed_width
            // reports it.
            if (c >= fields.size()) continue;
            any_number |= is_number_text(fields[c].text);
            all_missing &= is_missing_text(fields[c].text);
        }
        // A header has no number among the coordinate columns and at least one text that is not a
        // missing value. So "x,y" is a header, "NA,NA" is a point, and "x,2" is a data row in
        // which x is then reported.
        header = !any_number && !all_missing;
    }
    std::vector<header_name> names;
    std::size_t header_width = 0, header_line = 0;
    if (header) {
        // Kept now, because reading the next record overwrites line_no.
        header_line = line_no;
        for (const field& f : fields) names.push_back({std::string(f.text), f.column});
        if (!reader.next(fields, line_no)) throw cli_error(name + ": no points");
        // R's write.table leaves the row names' column out of the header.
        if (fields.size() == names.size() + 1) names.insert(names.begin(), {"", 1});
        // Taken after the possible insertion, so three names above four fields count as a header
        // of four.
        header_width = names.size();
        // With neither option given, every column would become a coordinate, including one that
        // probably holds row names, so an unnamed column stops the run here.
        if (options.columns.empty() && !options.id) {
            for (std::size_t i = 0; i < names.size(); ++i) {
                if (!names[i].text.empty()) continue;
                fail_at(name, header_line, names[i].column,
                        "the header leaves column " + std::to_string(i + 1) +
                            " without a name, as R does for row names; give --id " +
                            std::to_string(i + 1) +
                            " to carry it through, or --columns to choose the coordinates");
            }
        }
    }
    // By now fields holds the first data row, which gives the width, and names can be resolved.
    // Without a header it is still the first record.
    choose_columns(header ? &names : nullptr, fields.size(), header_line);
    if (coordinate_columns.empty()) {
        fail_at(name, line_no, 1,
                "no coordinates: the only column is the --id one; --columns chooses the "
                "coordinates");
    }

    // The highest column used, as a 1-based number: coordinates at indexes 0 and 2 with the id at
    // index 4 need a width of 5.
    std::size_t needed_width = 0;
    for (const std::size_t c : coordinate_columns) needed_width = std::max(needed_width, c + 1);
    if (id_column != no_column) needed_width = std::max(needed_width, id_column + 1);

    const char* const noun = every_field_a_coordinate ? "number" : "field";
    std::size_t width = 0;
    // The number of points is known only at the end, and the final column order depends on it, so
    // values wait here row by row.
    std::vector<double> rows;  // row-major while reading
    std::size_t records = 0;
    // The test is at the bottom because the first data row was already read above, to settle the
    // header and the columns.
    do {
        const auto row_end = [&] { return fields.back().column + fields.back().text.size(); };
        // The first row is checked against the header and the options, and its width then holds
        // for the rest. This makes the indexing by column below valid, and a row of another width
        // is refused even if only unused columns differ.
        if (result.count == 0) {
            if (header && fields.size() != header_width) {
                const std::size_t column =
                    fields.size() > header_width ? fields[header_width].column : row_end();
                fail_at(name, line_no, column,
                        "row has " + count_of(fields.size(), "field") + ", the header on line " +
                            std::to_string(header_line) + " has " + std::to_string(header_width));
            }
            if (fields.size() > max_count) {
                fail_at(name, line_no, fields[max_count].column,
                        "more than 2147483647 coordinates");
            }
            if (fields.size() < needed_width) {
                // Tells which option to name in the message: --id if its column lies beyond the
                // row, otherwise --columns.
                const bool id_short = id_column != no_column && id_column >= fields.size();
                fail_at(name, line_no, row_end(),
                        "row has " + count_of(fields.size(), "field") + ", " +
                            (id_short ? "--id " + describe(*options.id)
                                      : std::string("--columns")) +
                            " needs " + std::to_string(needed_width));
            }
            width = fields.size();
            result.dim = coordinate_columns.size();
            result.first_point_line = line_no;
        } else if (fields.size() != width) {
            const std::size_t column = fields.size() > width ? fields[width].column : row_end();
            fail_at(name, line_no, column,
                    "row has " + count_of(fields.size(), noun) + ", line " +
                        std::to_string(result.first_point_line) + " has " + std::to_string(width));
        }
        // Checked before the point is added, so exactly 2147483647 points are accepted and the
        // next one is refused.
        if (result.count == max_count) fail_at(name, line_no, 1, "more than 2147483647 points");

        // The id is taken as text and never parsed, so an empty one or "NA" is allowed.
        if (id_column != no_column) result.ids.emplace_back(fields[id_column].text);
        for (const std::size_t c : coordinate_columns) {
            const field& f = fields[c];
            // A missing coordinate keeps this NaN as its stored value when no hint forbids it.
            double value = std::numeric_limits<double>::quiet_NaN();
            bool missing = is_missing_text(f.text);
            if (!missing) {
                switch (parse_double(f.text, value)) {
                case parse_status::ok:
                    // A written "nan" parses well but counts as missing, like "NA". An infinity is
                    // kept as a value.
                    missing = std::isnan(value);
                    break;
                case parse_status::not_a_number: {
                    std::string message = quoted_excerpt(f.text) + " is not a number";
                    // Row names in an unlabelled first column show up just here: "a,1,2" as the
                    // first line is no header, since it holds numbers, and then fails on a.
                    if (result.count == 0 && every_field_a_coordinate && c == 0 && width > 1) {
                        message += "; if column 1 holds names, give --id 1 to carry them "
                                   "through, or --columns to choose the coordinates";
                    }
                    // fail_at does not return, so this case needs no break.
                    fail_at(name, f.line, f.column, message);
                }
                case parse_status::out_of_range:
                    fail_at(name, f.line, f.column,
                            quoted_excerpt(f.text) + " is out of the range of a double");
                }
            }
            // A non-empty hint forbids missing coordinates and ends the message; an empty one lets
            // them through as NaN.
            if (missing && !options.missing_hint.empty()) {
                fail_at(name, f.line, f.column,
                        (f.text.empty() ? std::string("an empty field") : quoted_excerpt(f.text)) +
                            " is a missing coordinate; " + options.missing_hint);
            }
            rows.push_back(value);
        }
        ++result.count;
        // Reports once in 65536 records, to keep the cost of progress small; records is counted
        // only when there is a report.
        if (options.report && (++records & 0xFFFF) == 0) {
            options.report->advance_to(reader.position());
        }
    } while (reader.next(fields, line_no));

    // Turns rows into columns: coordinate c of point i goes to i + c * count. With three points of
    // two coordinates, the second coordinate of the second point moves from rows[3] to coords[4].
    result.coords.resize(rows.size());
    for (std::size_t i = 0; i < result.count; ++i) {
        for (std::size_t c = 0; c < result.dim; ++c) {
            result.coords[i + c * result.count] = rows[i * result.dim + c];
        }
    }
    return result;
}

} // namespace quorvane::cli
