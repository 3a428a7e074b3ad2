// Command-line parsing: options with values, positional arguments, numbers.
#ifndef HEMIVIEW_TOOLS_ARGS_H
#define HEMIVIEW_TOOLS_ARGS_H

#include <map>
#include <string>
#include <vector>

#include "image.h"

namespace hvtool {

struct Size {
    int width = 0;
    int height = 0;
};

struct Point {
    double x = 0;
    double y = 0;
};

class Arguments {
public:
    // Parsed by CLI11. options: the long names (with "--") that take a
    // value; "-o" stands for "--output". "--help" / "-h" is always known.
    // Values come as the next argument or after '='. A later occurrence of an
    // option overrides an earlier one; "--" ends the options. Throws
    // UsageError for unknown options and missing values.
    // flags: the long names that take no value ("--json"); "-q" stands for
    // "--quiet".
    Arguments(const std::vector<std::string>& args, const std::vector<std::string>& options,
              const std::vector<std::string>& flags = {});

    bool help() const { return help_; }
    const std::vector<std::string>& positional() const { return positional_; }
    bool Has(const std::string& option) const { return values_.count(option) != 0; }
    bool Flag(const std::string& flag) const { return flags_.count(flag) != 0; }
    const std::string& Get(const std::string& option) const { return values_.at(option); }

    double Number(const std::string& option, double fallback) const;
    int Integer(const std::string& option, int fallback, int min, int max) const;

private:
    bool help_ = false;
    std::vector<std::string> positional_;
    std::map<std::string, std::string> values_;
    std::map<std::string, bool> flags_;
};

// A finite number in decimal notation ("12", "-3.5", "2e-3"), all of text;
// hexadecimal, "inf" and "nan" are not numbers, values beyond a double's range
// are out of range.
double ParseNumber(const std::string& option, const std::string& text);
// count numbers separated by commas ("1,2.5,-3"); what names the form in the
// message ("a point X,Y").
std::vector<double> ParseNumbers(const std::string& option, const std::string& text, size_t count,
                                 const char* what);
// A whole number within [min, max], all of text.
int ParseInteger(const std::string& option, const std::string& text, int min, int max);
// "WxH" with both parts from 1 to 32767.
Size ParseSize(const std::string& option, const std::string& text);
// "X,Y", decimal numbers.
Point ParsePoint(const std::string& option, const std::string& text);

}  // namespace hvtool

#endif
