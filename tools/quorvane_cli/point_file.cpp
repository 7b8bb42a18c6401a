/*
 * Reads a table of points into column-major coordinates and optional ids, and stops at the first
 * fault with a cli_error. read_point_file loads the whole input; parse_point_file then settles the
 * delimiter, decides whether the first record is a header, maps the options to column indexes, and
 * checks and stores one record after another. record_reader cuts the text into fields, which are
 * views that may last only until its next call, and decimal_reader turns them into doubles while
 * it remembers the file's decimal mark. file_places words the positions in the messages.
 */
#include "point_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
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

// Points and coordinates are counted within a signed 32-bit integer. id_register relies on this
// limit, since a slot holds an id's number in its lower half, and the messages that refuse a
// larger count spell the same value out.
constexpr std::size_t max_count = std::numeric_limits<std::int32_t>::max();

// Reads until read() reports the end, not up to the size that fstat gives. The size serves only to
// reserve memory and to give the progress its total, so a pipe, whose size stays 0 here, is read
// in the same way as a regular file.
std::string read_whole_input(const std::string& path, const std::string& name, progress* report)
{
    const bool from_stdin = path == "-";
    const int fd = from_stdin ? STDIN_FILENO : ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) throw cli_error(name + ": " + std::strerror(errno));
    struct stat info;
    std::uint64_t size = 0;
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
            // close() may change errno, so the error of the read is saved before it.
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

// The text is a view into the input or, where a doubled quote had to be undone, into the reader's
// storage_, which the next call of next() clears. Whatever must last longer has to be copied, as
// the header names and the ids are.
struct field {
    std::string_view text;  // unquoted, doubled quotes made single
    std::size_t line;       // where it starts, 1-based
    std::size_t column;     // its byte on that line, 1-based
};

bool is_line_end(char c) { return c == '\n' || c == '\r'; }

// Where a fault is, as people count: the line, and the column among the
// fields, named by the header once there is one.
class file_places {
public:
    explicit file_places(const std::string& file) : file_(file) {}
    void name_columns(const std::vector<std::string>* header) { header_ = header; }

    std::string line(std::size_t line) const
    {
        return file_ + ": line " + std::to_string(line);
    }
    std::string field(std::size_t line_number, std::size_t index) const
    {
        std::string text = line(line_number) + ", column " + std::to_string(index + 1);
        if (header_ && index < header_->size() && !(*header_)[index].empty()) {
            text += " (\"" + escaped((*header_)[index]) + "\")";
        }
        return text;
    }
    [[noreturn]] void fail_line(std::size_t line_number, const std::string& message) const
    {
        throw cli_error(line(line_number) + ": " + message);
    }
    [[noreturn]] void fail_field(std::size_t line_number, std::size_t index,
                                 const std::string& message) const
    {
        throw cli_error(field(line_number, index) + ": " + message);
    }

private:
    // Both the file name and the header are held by reference, so they must outlive this object.
    const std::string& file_;
    const std::vector<std::string>* header_ = nullptr;
};

// Splits the text into records of fields, one record per line with
// content (a quoted field may run over line ends).
class record_reader {
public:
    // Under whitespace a comma separates as well, so "1, 2" and "1 2" both give two fields, unless
    // commas belong to the numbers. Only the whitespace branches consult commas_separate_; plain
    // fields of the other kinds end at delimiter_.
    record_reader(std::string_view text, delimiter_kind kind, bool commas_in_numbers,
                  const file_places& places)
        : text_(text), places_(places), kind_(kind),
          commas_separate_(kind == delimiter_kind::comma ||
                           (kind == delimiter_kind::whitespace && !commas_in_numbers))
    {
        delimiter_ = kind == delimiter_kind::semicolon ? ';'
                     : kind == delimiter_kind::tab     ? '\t'
                                                       : ',';
    }

    std::size_t position() const { return pos_; }

    // The next record that holds a field; false at the end of the text.
    bool next(std::vector<field>& fields, std::size_t& record_line)
    {
        while (pos_ < text_.size()) {
            // Views from the previous record may point into storage_, so the two are cleared
            // together. A line that is blank or holds only a comment leaves fields empty, and the
            // loop goes on to the next one. record_line is the line where the record starts; a
            // field after a quoted line end has a later line of its own.
            fields.clear();
            storage_.clear();
            record_line = line_;
            read_record(fields);
            if (!fields.empty()) return true;
        }
        return false;
    }

private:
    bool at_end() const { return pos_ == text_.size(); }
    char peek() const { return text_[pos_]; }
    std::size_t column() const { return pos_ - line_start_ + 1; }

    // Under the tab delimiter a tab must not count as a blank: skip_blanks would swallow it, and
    // an empty field between two tabs would vanish. Vertical tab and form feed are blanks only
    // under whitespace.
    bool is_blank(char c) const
    {
        if (c == ' ') return true;
        if (c == '\t') return kind_ != delimiter_kind::tab;
        return kind_ == delimiter_kind::whitespace && (c == '\v' || c == '\f');
    }
    // A '#' outside quotes ends the record even right after a value: "1,2#note" holds 1 and 2. The
    // test for the end of the text comes first because peek() reads text_[pos_] without a check.
    bool ends_record() const { return at_end() || is_line_end(peek()) || peek() == '#'; }
    void skip_blanks()
    {
        while (!at_end() && is_blank(peek())) ++pos_;
    }

    // Steps over one line end, LF, CR or the pair CRLF, and counts it once. line_ and line_start_
    // change nowhere else, so whatever moves past a line end, a quoted field included, has to do
    // it through here to keep the positions in messages right.
    void consume_line_end()
    {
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

    // Gives a view straight into the text as long as no doubled quote occurs. The start is saved
    // first because the field may run over line ends, which move line_ and line_start_; a field
    // that never closes is reported where it opened.
    field quoted_field(std::size_t index)
    {
        const std::size_t start_line = line_, start_column = column();
        ++pos_;  // the opening quote
        const std::size_t start = pos_;
        std::string* copy = nullptr;  // made only when a doubled quote needs it
        for (;;) {
            if (at_end()) {
                places_.fail_field(start_line, index,
                        "a quoted field is not closed by the end of the file; a quote inside "
                        "a quoted field is written as two (\"\")");
            }
            const char c = peek();
            if (c == '"') {
                if (pos_ + 1 < text_.size() && text_[pos_ + 1] == '"') {
                    // The first doubled quote copies what came before it, and from then on each
                    // character is appended to the copy. The field "a""b" starts the copy with a,
                    // adds one quote, and then adds b.
                    if (!copy) copy = &storage_.emplace_back(text_.substr(start, pos_ - start));
                    copy->push_back('"');
                    pos_ += 2;
                    continue;
                }
                break;
            }
            if (is_line_end(c)) {
                if (copy) copy->push_back(c);
                // consume_line_end passes both bytes of a CRLF at once, so the copy must take the
                // '\n' here. Otherwise a field's line ends would differ depending on whether it
                // also holds a doubled quote.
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
        // Under whitespace the blanks after the closing quote have just been skipped, so the byte
        // before pos_ tells whether there were any: "a" b passes, "a"b does not.
        const bool separated = ends_record() || peek() == delimiter_ ||
                               (kind_ == delimiter_kind::whitespace && pos_ > 0 &&
                                is_blank(text_[pos_ - 1]));
        if (!separated) {
            // This fault lies beside the closing quote, which may be lines below the start of the
            // field, so the message takes line_ and not start_line.
            places_.fail_field(line_, index,
                    quoted_excerpt(text_.substr(pos_, 1)) +
                        " follows a closing quote; a quote inside a quoted field is written "
                        "as two (\"\")");
        }
        return {value, start_line, start_column};
    }

    // The caller has skipped the blanks in front. Under a delimiter, blanks inside the field stay
    // and those at its end are cut, so "New York ,5" gives "New York". The field is empty when a
    // separator comes at once, as in the middle of "1,,3". A quote that is not the first character
    // is ordinary text.
    field plain_field()
    {
        const std::size_t start = pos_, start_column = column();
        if (kind_ == delimiter_kind::whitespace) {
            while (!ends_record() && !is_blank(peek()) && !(commas_separate_ && peek() == ',')) {
                ++pos_;
            }
            return {text_.substr(start, pos_ - start), line_, start_column};
        }
        while (!ends_record() && peek() != delimiter_) ++pos_;
        std::size_t end = pos_;
        while (end > start && is_blank(text_[end - 1])) --end;
        return {text_.substr(start, end - start), line_, start_column};
    }

    field next_field(std::size_t index)
    {
        if (!at_end() && peek() == '"') return quoted_field(index);
        return plain_field();
    }

    // Leaves fields empty for a line without content, which next() takes as a sign to read on. In
    // both cases the line end is consumed, so the reader stands at the start of a line or at the
    // end of the text afterwards.
    void read_record(std::vector<field>& fields)
    {
        skip_blanks();
        if (ends_record()) {
            end_record();
            return;
        }
        for (;;) {
            fields.push_back(next_field(fields.size()));
            if (kind_ == delimiter_kind::whitespace) {
                skip_blanks();
                if (commas_separate_ && !at_end() && peek() == ',') {
                    ++pos_;
                    skip_blanks();
                    // A comma at the end of the line announces one more field, which is empty: "1,
                    // 2," has three fields, as it has under the comma delimiter. Blanks at the end
                    // of the line add none.
                    if (ends_record()) {
                        fields.push_back({text_.substr(pos_, 0), line_, column()});
                        break;
                    }
                } else if (ends_record()) {
                    break;
                }
            } else {
                if (ends_record()) break;
                // The loop runs again even when the line ends right after the delimiter, and
                // plain_field then adds the empty last field of "1,2,".
                ++pos_;  // the delimiter
                skip_blanks();
            }
        }
        end_record();
    }

    std::string_view text_;
    const file_places& places_;
    delimiter_kind kind_;
    bool commas_separate_;
    char delimiter_;
    std::size_t pos_ = 0;
    std::size_t line_ = 1;
    std::size_t line_start_ = 0;
    // A deque keeps its elements in place when it grows at the end. In a vector the strings would
    // move, and views of short ones, which are commonly stored inside the string object itself,
    // would dangle within the same record.
    std::deque<std::string> storage_;  // fields with doubled quotes, kept until the next record
};

// The blanks around an unquoted field.
std::string_view trimmed(std::string_view text)
{
    // A text of blanks alone gives an empty view; past that test a last character that is not
    // blank must exist.
    const std::size_t first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos) return {};
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// Whether each comma outside quotes on a line stands in a number written
// with a decimal comma, once the line is split at `delimiter`.
bool commas_are_decimal(std::string_view line, char delimiter)
{
    bool in_quotes = false;
    std::size_t start = 0;
    // i runs one past the last character so that the last field, which no delimiter ends, is
    // tested too. For "42,5;1,52" the texts tested are "42,5" and "1,52", and both parse.
    // "1,2,3;4" fails, since a number has at most one decimal comma.
    for (std::size_t i = 0; i <= line.size(); ++i) {
        const bool comment = i < line.size() && !in_quotes && line[i] == '#';
        // A doubled quote flips the state twice and so leaves it as it was.
        if (i < line.size() && line[i] == '"') in_quotes = !in_quotes;
        if (i < line.size() && !comment && (in_quotes || line[i] != delimiter)) continue;
        const std::string_view text = trimmed(line.substr(start, i - start));
        double ignored;
        // Fields that start with a quote are passed over, as their commas are text. A number out
        // of range still counts as a number here; the error for it comes when the field is read.
        if (!text.starts_with('"') && text.find(',') != std::string_view::npos &&
            parse_double(text, ignored, decimal_mark::comma) == parse_status::not_a_number) {
            return false;
        }
        if (comment) break;
        start = i + 1;
    }
    return true;
}

// The delimiter of the first data line: the second line with content, or
// the first when there is only one, since a header may say nothing.
delimiter_kind detect_delimiter(std::string_view text, decimal_kind decimal,
                                const file_places& places)
{
    std::size_t pos = 0, line = 1, found = 0;
    std::string_view chosen;
    std::size_t chosen_line = 0;
    // A second line with content overwrites the first: for "lon,lat" above "1,5;2,5" the second
    // decides, and its commas are found to be decimal. Lines that are blank or start with '#' do
    // not count.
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
        // CRLF is one line end, as in record_reader, so the line number in the message below
        // agrees with the reader's. At the end of the text there is nothing to step over.
        pos += crlf ? 2 : pos < text.size() ? 1 : 0;
        ++line;
    }
    bool comma = false, semicolon = false, tab = false, in_quotes = false;
    for (const char c : chosen) {
        if (c == '"') in_quotes = !in_quotes;
        if (in_quotes) continue;
        if (c == '#') break;
        comma |= c == ',';
        semicolon |= c == ';';
        tab |= c == '\t';
    }
    // Commas beside semicolons or tabs are decimal commas when they stand
    // in numbers: "Andorra;42,5;1,52".
    if (comma && decimal != decimal_kind::point &&
        (decimal == decimal_kind::comma ||
         (semicolon + tab == 1 && commas_are_decimal(chosen, semicolon ? ';' : '\t')))) {
        // With the decimal comma given, "1,5 2,5" is therefore split at the blank. When the mark
        // is to be detected, the same line is split at its commas, because without a semicolon or
        // a tab they are taken for the delimiter.
        comma = false;
    }
    if (comma + semicolon + tab > 1) {
        std::string held;
        for (const auto& [present, what] : {std::pair{comma, "','"}, std::pair{semicolon, "';'"},
                                            std::pair{tab, "tab"}}) {
            if (!present) continue;
            held += held.empty() ? "" : " and ";
            held += what;
        }
        places.fail_line(chosen_line, "cannot tell the delimiter: the line holds " + held +
                                          " outside quotes; give --delimiter comma, semicolon, "
                                          "tab or whitespace");
    }
    if (comma) return delimiter_kind::comma;
    if (semicolon) return delimiter_kind::semicolon;
    if (tab) return delimiter_kind::tab;
    // A single column without any of the three ends up here, and so does a text without content,
    // for which the caller then reports that there are no points.
    return delimiter_kind::whitespace;
}

// Judges by the text alone, and only the capital form "NA" counts. "nan" is not listed because it
// parses as a number: it makes a first line data in the header test, and is marked missing later
// by its value.
bool is_missing_text(std::string_view text) { return text.empty() || text == "NA"; }

// The decimal mark of a file's coordinates: the one given, or else the one
// of the first coordinate that has a mark, held for the rest of the file.
class decimal_reader {
public:
    decimal_reader(decimal_kind kind, const file_places& places)
        : given_(kind != decimal_kind::detect), kind_(kind), places_(places)
    {
    }

    // Tries both marks whatever was given and leaves kind_ alone, so that testing for a header
    // does not settle the mark. A value out of range counts as a number: "1e999" on the first line
    // is then reported as a fault instead of passing for a column name.
    bool is_number(std::string_view text) const
    {
        double ignored;
        return parse_double(text, ignored, decimal_mark::point) != parse_status::not_a_number ||
               parse_double(text, ignored, decimal_mark::comma) != parse_status::not_a_number;
    }

    parse_status read(const field& f, std::size_t index, double& value)
    {
        const std::string_view text = f.text;
        if (kind_ == decimal_kind::point) {
            const parse_status status = parse_double(text, value, decimal_mark::point);
            // conflict() throws only if the text is a number under the other mark. Otherwise it
            // returns, and the caller reports the field. When an option gave the mark, hint()
            // words the advice instead.
            if (status == parse_status::not_a_number && !given_) conflict(f, index, text, ',');
            return status;
        }
        if (kind_ == decimal_kind::comma) {
            const parse_status status = parse_double(text, value, decimal_mark::comma);
            if (status == parse_status::not_a_number && !given_) conflict(f, index, text, '.');
            return status;
        }
        // The mark is still open here. "7" parses but settles nothing; the first number with a
        // point or a comma fixes kind_ for later calls. A text with both, such as "1.234,5", is
        // tried with the comma and refused for its point.
        const bool point = text.find('.') != std::string_view::npos;
        const bool comma = text.find(',') != std::string_view::npos;
        const parse_status status =
            parse_double(text, value, comma ? decimal_mark::comma : decimal_mark::point);
        if (status != parse_status::not_a_number && (point || comma)) {
            kind_ = comma ? decimal_kind::comma : decimal_kind::point;
            // Copied because f.text may last only until the next record, while a conflict can
            // quote this number many lines later.
            first_ = std::string(text);
            first_line_ = f.line;
        }
        return status;
    }

    // What to do about a field that is not a number under a given mark but
    // is one under the other.
    std::string hint(std::string_view text) const
    {
        // Under a detected mark, read() has already thrown through conflict() for a field that is
        // a number under the other mark, so no advice is left to give.
        if (!given_) return "";
        double ignored;
        if (kind_ == decimal_kind::point &&
            parse_double(text, ignored, decimal_mark::comma) != parse_status::not_a_number) {
            return "; a number with a decimal comma needs --decimal comma";
        }
        if (kind_ == decimal_kind::comma &&
            parse_double(text, ignored, decimal_mark::point) != parse_status::not_a_number) {
            return "; with --decimal comma a number is written with a comma, as 1,5";
        }
        return "";
    }

private:
    // A field with the other mark, in a file whose first marked number set
    // this one: the file does not say which it means.
    void conflict(const field& f, std::size_t index, std::string_view text, char other) const
    {
        double ignored;
        const decimal_mark mark = other == ',' ? decimal_mark::comma : decimal_mark::point;
        if (parse_double(text, ignored, mark) == parse_status::not_a_number) return;
        const char* const named = other == ',' ? "comma" : "point";
        const char* const first_named = other == ',' ? "point" : "comma";
        places_.fail_field(f.line, index,
                           quoted_excerpt(text) + " has a decimal " + named + ", but " +
                               quoted_excerpt(first_) + " on line " +
                               std::to_string(first_line_) + " has a decimal " + first_named +
                               "; give --decimal point or --decimal comma");
    }

    // kind_ starts as detect or as the given mark, and read() may turn detect into a mark. given_
    // keeps the difference between a mark from the options and one found in the file, which
    // decides between hint() and conflict().
    bool given_;
    decimal_kind kind_;
    const file_places& places_;
    std::string first_;  // the first coordinate that set the mark
    std::size_t first_line_ = 0;
};

std::string describe(const column_ref& c)
{
    return c.number ? std::to_string(c.number) : quoted_excerpt(c.name);
}

// The 0-based index of a column named in the header, or given by number.
std::size_t resolve(const column_ref& c, const char* option,
                    const std::vector<std::string>* header, const file_places& places,
                    std::size_t header_line)
{
    // A column given by number needs no header, so header may be null for it. A name needs one,
    // and parse_point_file takes the first record as the header whenever an option uses a name.
    // The index is not checked against the width here; needed_width serves for that.
    if (c.number) return c.number - 1;
    // The header's size stands for "not found". The search goes on after a match so that a name
    // that occurs twice is refused: in "x,y,x" the name x is found in columns 1 and 3.
    std::size_t found = header->size();
    for (std::size_t i = 0; i < header->size(); ++i) {
        if ((*header)[i] != c.name) continue;
        if (found != header->size()) {
            places.fail_line(header_line, "the header names " + quoted_excerpt(c.name) +
                                              " in columns " + std::to_string(found + 1) +
                                              " and " + std::to_string(i + 1) + "; give " +
                                              option + " the column's number");
        }
        found = i;
    }
    // A column without a name, such as the one added for R's row names, can match but is refused
    // in favour of its number. This test has to come before the return below.
    if (found != header->size() && c.name.empty()) {
        places.fail_line(header_line, std::string(option) + " '': column " +
                                          std::to_string(found + 1) +
                                          " has no name in the header; give " + option + " " +
                                          std::to_string(found + 1) + ", its number");
    }
    if (found == header->size()) {
        std::string names;
        for (std::size_t i = 0; i < header->size() && i < 8; ++i) {
            names += (i ? ", " : "") + quoted_excerpt((*header)[i]);
        }
        if (header->size() > 8) names += ", ...";
        places.fail_line(header_line, std::string(option) + " " + quoted_excerpt(c.name) +
                                          ": no such column in the header (" + names +
                                          "); give a name from the header or a 1-based column "
                                          "number");
    }
    return found;
}

// The ids read so far, each with its line, to find one that repeats: an
// open-addressing table of 64-bit slots (a 32-bit hash above the id's
// 31-bit number), since a node per id made reading ids four times slower.
class id_register {
public:
    explicit id_register(const std::vector<std::string>& ids) : ids_(ids) {}

    // The line of an earlier point with the same id as the last one read,
    // or 0.
    std::size_t repeat_of_last(std::size_t line)
    {
        // lines_ runs parallel to ids_. The caller therefore appends an id first and then calls
        // this exactly once for it; a skipped call would attach wrong lines to all later ids.
        lines_.push_back(line);
        // At most half of the slots are ever taken: once 32 different ids fill half of 64 slots,
        // the next call doubles the table to 128. A free slot thus remains, and it is what ends
        // the probing below for a new id. The size stays a power of two, as the mask requires.
        if (2 * (used_ + 1) > slots_.size()) grow();
        const auto number = static_cast<std::uint32_t>(ids_.size() - 1);
        const std::uint32_t hash = hash_of(ids_.back());
        const std::size_t mask = slots_.size() - 1;
        for (std::size_t at = hash & mask;; at = (at + 1) & mask) {
            const std::uint64_t slot = slots_[at];
            if (slot == empty) {
                slots_[at] = (std::uint64_t{hash} << 32) | number;
                ++used_;
                return 0;
            }
            const auto other = static_cast<std::uint32_t>(slot);
            // The stored hash rules out most other ids without reading their strings, and equal
            // hashes are settled by comparing the ids. A repeated id gets no slot of its own, so a
            // third occurrence is also answered with the line of the first.
            if (static_cast<std::uint32_t>(slot >> 32) == hash && ids_[other] == ids_.back()) {
                return lines_[other];
            }
        }
    }

private:
    static constexpr std::uint64_t empty = ~std::uint64_t{0};  // no id has number 2^32 - 1

    static std::uint32_t hash_of(const std::string& id)
    {
        const std::uint64_t h = std::hash<std::string_view>()(id);
        // Folds the upper half into the lower, so that all bits of the hash have a say in the 32
        // that a slot can hold.
        return static_cast<std::uint32_t>(h ^ (h >> 32));
    }

    void grow()
    {
        std::vector<std::uint64_t> old(std::max<std::size_t>(64, 2 * slots_.size()), empty);
        // After the swap, old holds the former slots and slots_ the larger, empty table. The
        // entries are placed anew by their stored hashes without reading an id, and without
        // comparing any, since no two slots hold the same one.
        old.swap(slots_);
        const std::size_t mask = slots_.size() - 1;
        for (const std::uint64_t slot : old) {
            if (slot == empty) continue;
            std::size_t at = static_cast<std::uint32_t>(slot >> 32) & mask;
            while (slots_[at] != empty) at = (at + 1) & mask;
            slots_[at] = slot;
        }
    }

    const std::vector<std::string>& ids_;
    std::vector<std::size_t> lines_;
    std::vector<std::uint64_t> slots_;
    std::size_t used_ = 0;
};

} // namespace

// The input text lives only until this function returns. That is enough, because the result holds
// copies of the ids and the name, and no views.
point_file read_point_file(const std::string& path, const read_options& options)
{
    const std::string name = path == "-" ? "standard input" : escaped(path, std::string::npos);
    const std::string text = read_whole_input(path, name, options.report);
    return parse_point_file(text, name, options);
}

point_file parse_point_file(std::string_view text, const std::string& file_name,
                            const read_options& options)
{
    point_file result;
    result.name = file_name;
    const std::string& name = result.name;
    file_places places(name);

    std::string_view rest(text);
    if (rest.starts_with("\xFF\xFE") || rest.starts_with("\xFE\xFF")) {
        throw cli_error(name + ": the file is in UTF-16 (it starts with the byte-order mark " +
                        (rest[0] == '\xFF' ? std::string("FF FE") : std::string("FE FF")) +
                        "); save it as UTF-8, e.g. with iconv -f UTF-16 -t UTF-8");
    }
    // Left in place, the mark would become part of the first field: a first line "1" would not
    // parse and would be taken for a header.
    if (rest.starts_with("\xEF\xBB\xBF")) rest.remove_prefix(3);  // a UTF-8 byte-order mark

    const delimiter_kind kind = options.delimiter == delimiter_kind::detect
                                    ? detect_delimiter(rest, options.decimal, places)
                                    : options.delimiter;
    record_reader reader(rest, kind, options.decimal == decimal_kind::comma, places);
    decimal_reader numbers(options.decimal, places);
    if (options.report) options.report->begin("parsing " + name, rest.size(), "bytes");

    // A column given by name can only be found in a header, so a single one makes the first record
    // the header, whatever it holds.
    const bool by_name = (options.id && !options.id->number) ||
                         std::any_of(options.columns.begin(), options.columns.end(),
                                     [](const column_ref& c) { return !c.number; });

    std::vector<field> fields;
    std::size_t line_no = 0;
    // From here on fields holds a record that has been read but not stored. The main loop stores
    // it before it asks for another, which is why that loop tests at its end.
    if (!reader.next(fields, line_no)) throw cli_error(name + ": no points");

    // Which fields are coordinates and which one is the id: by number
    // alone to tell whether the first line is a header, then by the
    // header's names too.
    std::vector<std::size_t> coordinate_columns;
    constexpr std::size_t no_column = std::numeric_limits<std::size_t>::max();
    std::size_t id_column = no_column;
    const auto choose_columns = [&](const std::vector<std::string>* header, std::size_t width,
                                    std::size_t header_line) {
        coordinate_columns.clear();
        id_column = no_column;
        if (options.id) {
            id_column = resolve(*options.id, options.id_option, header, places, header_line);
        }
        // The coordinates follow the order of the options, not that of the file: columns 3 and 1
        // make the third field the first coordinate, which is the longitude under lonlat.
        for (const column_ref& c : options.columns) {
            coordinate_columns.push_back(
                resolve(c, options.columns_option, header, places, header_line));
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
        // A header has no number among the coordinate fields and at least one text that is not a
        // missing mark: "lon,lat" is one, "NA,NA" and "NA,5" are data. The id is left out, so
        // "p1,3,4" with column 1 as id is data. Columns beyond the record are skipped; if all are,
        // the record counts as data and the width check reports it.
        bool any_number = false, all_missing = true;
        for (const std::size_t c : coordinate_columns) {
            if (c >= fields.size()) continue;
            any_number |= numbers.is_number(fields[c].text);
            all_missing &= is_missing_text(fields[c].text);
        }
        header = !any_number && !all_missing;
    }
    std::vector<std::string> names;
    std::size_t header_width = 0, header_line = 0;
    if (header) {
        // The next call of the reader overwrites line_no and ends the views in fields, so the
        // header's line and names are copied before it.
        header_line = line_no;
        for (const field& f : fields) names.emplace_back(f.text);
        if (!reader.next(fields, line_no)) throw cli_error(name + ": no points");
        // R's write.table leaves the row names' column out of the header.
        if (fields.size() == names.size() + 1) names.insert(names.begin(), "");
        // Taken after the insertion: the header "x y" above "a 1 2" counts three columns, and the
        // rows match it.
        header_width = names.size();
        if (options.columns.empty() && !options.id) {
            for (std::size_t i = 0; i < names.size(); ++i) {
                if (!names[i].empty()) continue;
                places.fail_field(header_line, i,
                                  "the header leaves this column without a name, as R does for "
                                  "row names; give --id " +
                                      std::to_string(i + 1) +
                                      " to carry it through, or --columns to choose the "
                                      "coordinates");
            }
        }
        places.name_columns(&names);
    }
    // fields is now the first data record in either case. Its width decides how many coordinates
    // there are when no columns are chosen.
    choose_columns(header ? &names : nullptr, fields.size(), header_line);
    if (coordinate_columns.empty()) {
        places.fail_line(line_no, "no coordinates: the only column is the --id one; --columns "
                                  "chooses the coordinates");
    }

    // The smallest width that makes each chosen index valid: coordinates in columns 2 and 5 with
    // the id in column 1 need five fields.
    std::size_t needed_width = 0;
    for (const std::size_t c : coordinate_columns) needed_width = std::max(needed_width, c + 1);
    if (id_column != no_column) needed_width = std::max(needed_width, id_column + 1);

    // Why a column that holds no number yet may hold none at all: it is
    // not the column the options meant.
    const auto column_hint = [&](std::size_t c) -> std::string {
        if (!options.columns.empty()) return "; --columns chose this column for a coordinate";
        if (options.id) {
            return "; every column but the --id one is a coordinate unless --columns chooses "
                   "them";
        }
        // result is captured by reference. dim is still 0 where this lambda is made, and has its
        // value by the time a coordinate is read.
        if (c == 0 && result.dim > 1) {
            return "; if column 1 holds names, give --id 1 to carry them through, or --columns "
                   "to choose the coordinates";
        }
        return "; every column is a coordinate unless --columns chooses them, and --id carries "
               "a column of names through";
    };

    const char* const noun = options.columns.empty() && !options.id ? "number" : "field";
    std::size_t width = 0;
    std::vector<double> rows;  // row-major while reading
    // Marks the coordinates that have held a number, nan included. Later text in such a column is
    // taken for a single bad field, and the advice about a wrongly chosen column is dropped.
    std::vector<char> column_has_number(coordinate_columns.size(), 0);
    id_register ids(result.ids);
    std::size_t records = 0;
    do {
        // The first data record fixes the width that later records must match. Together with the
        // check against needed_width this makes the indexing of fields further down valid, which
        // has no bounds check of its own.
        if (result.count == 0) {
            if (header && fields.size() != header_width) {
                places.fail_line(line_no, "row has " + count_of(fields.size(), "field") +
                                              ", the header on line " +
                                              std::to_string(header_line) + " has " +
                                              std::to_string(header_width));
            }
            if (fields.size() > max_count) {
                places.fail_line(line_no, "more than 2147483647 coordinates");
            }
            if (fields.size() < needed_width) {
                const bool id_short = id_column != no_column && id_column >= fields.size();
                places.fail_line(line_no,
                                 "row has " + count_of(fields.size(), "field") + ", " +
                                     (id_short ? options.id_option + (" " + describe(*options.id))
                                               : std::string(options.columns_option)) +
                                     " needs " + std::to_string(needed_width));
            }
            width = fields.size();
            result.dim = coordinate_columns.size();
            result.first_point_line = line_no;
        } else if (fields.size() != width) {
            places.fail_line(line_no, "row has " + count_of(fields.size(), noun) + ", line " +
                                          std::to_string(result.first_point_line) + " has " +
                                          std::to_string(width));
        }
        // Tested before anything of the record is stored, so the number of an id stays below 2^31
        // - 1 and fits its slot.
        if (result.count == max_count) places.fail_line(line_no, "more than 2147483647 points");

        if (id_column != no_column) {
            result.ids.emplace_back(fields[id_column].text);
            const std::size_t earlier = ids.repeat_of_last(line_no);
            if (earlier && !options.allow_duplicate_ids) {
                places.fail_field(line_no, id_column,
                                  "the id " + quoted_excerpt(result.ids.back()) +
                                      " is also on line " + std::to_string(earlier) +
                                      "; each id names one point, or give "
                                      "--allow-duplicate-ids to carry repeated ids through");
            }
        }
        for (std::size_t k = 0; k < coordinate_columns.size(); ++k) {
            const std::size_t c = coordinate_columns[k];
            const field& f = fields[c];
            // A missing coordinate keeps this NaN and is stored with it, unless
            // options.missing_hint has text; then it is an error that ends with that text.
            double value = std::numeric_limits<double>::quiet_NaN();
            bool missing = is_missing_text(f.text);
            if (!missing) {
                switch (numbers.read(f, c, value)) {
                case parse_status::ok:
                    missing = std::isnan(value);
                    column_has_number[k] = 1;
                    break;
                case parse_status::not_a_number: {
                    std::string hint = numbers.hint(f.text);
                    if (hint.empty() && !column_has_number[k]) hint = column_hint(c);
                    // fail_field does not return, so neither this case nor the next one falls
                    // through.
                    places.fail_field(f.line, c, quoted_excerpt(f.text) + " is not a number" + hint);
                }
                case parse_status::out_of_range:
                    places.fail_field(f.line, c,
                                      quoted_excerpt(f.text) + " is out of the range of a double");
                }
            }
            // k counts coordinates, not file columns, and those after the second are not limited.
            // Infinite values are refused for both; a longitude of 370 passes, a latitude of 90.5
            // does not.
            if (options.lonlat && !missing && k < 2 &&
                (std::isinf(value) || (k == 1 && std::fabs(value) > 90.0))) {
                places.fail_field(f.line, c,
                                  k == 0 ? quoted_excerpt(f.text) +
                                               " is not a longitude: --lonlat takes finite "
                                               "degrees"
                                         : quoted_excerpt(f.text) +
                                               " is not a latitude: --lonlat takes degrees from "
                                               "-90 to 90");
            }
            if (missing && !options.missing_hint.empty()) {
                places.fail_field(f.line, c,
                                  (f.text.empty() ? std::string("an empty field")
                                                  : quoted_excerpt(f.text)) +
                                      " is a missing coordinate; " + options.missing_hint);
            }
            rows.push_back(value);
        }
        ++result.count;
        // The progress is told once in 4096 records, when the lower twelve bits of the counter are
        // zero.
        if (options.report && (++records & 0xFFF) == 0) {
            options.report->advance_to(reader.position());
        }
    } while (reader.next(fields, line_no));
    if (options.report) options.report->advance_to(rest.size());

    // The number of points is known only now, and column-major positions depend on it. With 2
    // points of 3 coordinates, the first coordinate of the second point moves from rows[3] to
    // coords[1].
    result.coords.resize(rows.size());
    for (std::size_t i = 0; i < result.count; ++i) {
        for (std::size_t c = 0; c < result.dim; ++c) {
            result.coords[i + c * result.count] = rows[i * result.dim + c];
        }
    }
    return result;
}

} // namespace quorvane::cli
