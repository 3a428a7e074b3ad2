/*
 * Turns a command line into stored strings and converts those strings to checked numbers, sizes
 * and points. The constructor has CLI11 parse once and keeps what was given; Number and Integer
 * convert a stored value when asked, so a malformed number is reported at that later call and not
 * at construction. The Parse functions build on one another: lists and points end in ParseNumber,
 * sizes in ParseInteger. Bad input raises UsageError.
 */
#include "args.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>

#include <CLI/CLI.hpp>

namespace hvtool {

namespace {

constexpr int kMaxSide = 32767;


}  // namespace

Arguments::Arguments(const std::vector<std::string>& args, const std::vector<std::string>& options,
                     const std::vector<std::string>& flags) {
    // CLI11 reads the command line: each option takes one value (the last of
    // several wins), "-o" is "--output", "--" ends the options.
    CLI::App app;
    // The empty call removes CLI11's own help flag, which would end the parse with an exception;
    // --help is then an ordinary flag that sets help_.
    app.set_help_flag();
    app.allow_extras(false);
    app.add_flag("-h,--help", help_);
    // CLI11 holds references to these strings until the parse. Adding entries to a std::map leaves
    // references to the others valid; a growing vector would not.
    std::map<std::string, std::string> values;
    for (const std::string& option : options) {
        std::string names = option == "--output" ? "-o,--output" : option;
        app.add_option(names, values[option])->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
    }
    std::map<std::string, bool> set;
    for (const std::string& flag : flags) app.add_flag(flag == "--quiet" ? "-q,--quiet" : flag, set[flag]);
    app.add_option("positional", positional_);
    app.positionals_at_end(false);
    // This overload of parse expects the last argument first.
    std::vector<std::string> reversed(args.rbegin(), args.rend());
    try {
        app.parse(reversed);
    } catch (const CLI::ExtrasError& error) {
        // CLI11 lists the unexpected arguments after ": ", so only that part goes into the
        // message.
        std::string extra = error.what();
        size_t at = extra.find(": ");
        throw UsageError("unknown option " + (at == std::string::npos ? extra : extra.substr(at + 2)));
    } catch (const CLI::ArgumentMismatch& error) {
        throw UsageError(error.what());
    } catch (const CLI::ParseError& error) {
        throw UsageError(error.what());
    }
    // Only options that occurred are copied: for the others Has is false and Get, which uses at(),
    // throws.
    for (const std::string& option : options)
        if (app.get_option(option == "--output" ? "-o" : option)->count() > 0) values_[option] = values[option];
    for (const std::string& flag : flags)
        if (set[flag]) flags_[flag] = true;
}

double Arguments::Number(const std::string& option, double fallback) const {
    return Has(option) ? ParseNumber(option, Get(option)) : fallback;
}

int Arguments::Integer(const std::string& option, int fallback, int min, int max) const {
    // The fallback is not held against min and max, so it may lie outside them.
    return Has(option) ? ParseInteger(option, Get(option), min, max) : fallback;
}

namespace {

// [+-]digits[.digits][(e|E)[+-]digits], or with the digits after the point
// only: decimal notation and nothing else (no hexadecimal, no inf or nan, no
// surrounding spaces).
bool IsDecimal(const std::string& text) {
    size_t i = 0, n = text.size();
    if (i < n && (text[i] == '+' || text[i] == '-')) ++i;
    size_t digits = 0;
    while (i < n && std::isdigit(static_cast<unsigned char>(text[i]))) ++i, ++digits;
    if (i < n && text[i] == '.') {
        ++i;
        while (i < n && std::isdigit(static_cast<unsigned char>(text[i]))) ++i, ++digits;
    }
    // ".5" and "5." pass with one digit each; "." or "+" alone has none and fails.
    if (digits == 0) return false;
    if (i < n && (text[i] == 'e' || text[i] == 'E')) {
        ++i;
        if (i < n && (text[i] == '+' || text[i] == '-')) ++i;
        size_t exponent = 0;
        while (i < n && std::isdigit(static_cast<unsigned char>(text[i]))) ++i, ++exponent;
        if (exponent == 0) return false;
    }
    return i == n;
}

}  // namespace

double ParseNumber(const std::string& option, const std::string& text) {
    if (!IsDecimal(text)) throw UsageError(option + ": '" + text + "' is not a number");
    errno = 0;
    double value = std::strtod(text.c_str(), nullptr);
    // strtod reports ERANGE for underflow too: "1e999" comes back huge and is refused, "1e-999"
    // comes back as about zero and is kept.
    if (errno == ERANGE && std::fabs(value) > 1.0) throw UsageError(option + ": '" + text + "' is out of range");
    if (!std::isfinite(value)) throw UsageError(option + ": '" + text + "' is out of range");
    return value;
}

std::vector<double> ParseNumbers(const std::string& option, const std::string& text, size_t count,
                                 const char* what) {
    std::vector<double> values;
    size_t start = 0;
    for (;;) {
        size_t comma = text.find(',', start);
        // An empty piece, as in "1,,2" or after a trailing comma, is refused by ParseNumber.
        values.push_back(ParseNumber(option, text.substr(start, comma == std::string::npos ? std::string::npos
                                                                                             : comma - start)));
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    if (values.size() != count) throw UsageError(option + ": '" + text + "' is not " + what);
    return values;
}

int ParseInteger(const std::string& option, const std::string& text, int min, int max) {
    const char* begin = text.c_str();
    char* end = nullptr;
    errno = 0;
    long value = std::strtol(begin, &end, 10);
    // strtol skips leading spaces and leaves end at the end of an empty text, so both cases need a
    // test of their own; the comparison of end refuses "12px".
    if (text.empty() || end != begin + text.size() || std::isspace(static_cast<unsigned char>(text[0])))
        throw UsageError(option + ": '" + text + "' is not a whole number");
    if (errno == ERANGE || value < min || value > max)
        throw UsageError(option + ": " + text + " is out of range (" + std::to_string(min) + " to " +
                         std::to_string(max) + ")");
    return static_cast<int>(value);
}

Size ParseSize(const std::string& option, const std::string& text) {
    size_t x = text.find_first_of("xX");
    if (x == std::string::npos) throw UsageError(option + ": '" + text + "' is not a size WIDTHxHEIGHT");
    Size size;
    // "640x480" splits into "640" and "480"; for "640x480x2" the height is "480x2", which
    // ParseInteger refuses.
    size.width = ParseInteger(option + " width", text.substr(0, x), 1, kMaxSide);
    size.height = ParseInteger(option + " height", text.substr(x + 1), 1, kMaxSide);
    return size;
}

Point ParsePoint(const std::string& option, const std::string& text) {
    // Without this test "abc" would be reported as a bad number, not as a bad point.
    if (text.find(',') == std::string::npos) throw UsageError(option + ": '" + text + "' is not a point X,Y");
    std::vector<double> xy = ParseNumbers(option, text, 2, "a point X,Y");
    return {xy[0], xy[1]};
}

}  // namespace hvtool
