// SPDX-License-Identifier: MIT
#include "physics/units.hpp"

#include <array>
#include <charconv>
#include <cmath>
#include <optional>
#include <utility>

namespace marovin::physics {

namespace {

bool blank(char c) { return c == ' ' || c == '\t'; }

// Strips only spaces and tabs from both ends, so a trailing newline or carriage return stays in
// the text and later makes the unit unknown.
std::string_view trimmed(std::string_view t)
{
    while (!t.empty() && blank(t.front()))
        t.remove_prefix(1);
    while (!t.empty() && blank(t.back()))
        t.remove_suffix(1);
    return t;
}

// Whether a decimal number that does not fit a double is too large (rather than too
// small): its decimal order, the position of its first non-zero digit plus its exponent,
// is positive. Works on the text alone, so no locale is involved.
bool too_large(std::string_view number)
{
    // Worked example: "123.4e5" counts 3 digits before the period, so the order is 3 and 3 + 5 > 0
    // means too large. "0.00012e-400" counts the three zeros after the period as -3, so -3 - 400
    // means too small.
    long long order = 0;
    bool seen_point = false, seen_digit = false;
    std::size_t i = 0;
    for (; i < number.size() && number[i] != 'e' && number[i] != 'E'; ++i) {
        const char c = number[i];
        if (c == '.')
            seen_point = true;
        else if (c >= '0' && c <= '9') {
            if (!seen_digit && c != '0') seen_digit = true;
            if (seen_digit && !seen_point) ++order;
            if (!seen_digit && seen_point) --order;
        }
    }
    long long exponent = 0;
    // The exponent is read only when at least one character follows the 'e'.
    if (i + 1 < number.size()) {
        std::string_view e = number.substr(i + 1);
        if (e.front() == '+') e.remove_prefix(1);
        const auto [end, ec] = std::from_chars(e.data(), e.data() + e.size(), exponent);
        // An exponent beyond long long is clamped to ±2^40, far past any double's range, so its
        // sign alone decides the result.
        if (ec == std::errc::result_out_of_range)
            exponent = e.front() == '-' ? -(1LL << 40) : 1LL << 40;
    }
    return order + exponent > 0;
}

// Reads a leading decimal number (sign, digits, period, exponent) into *value; returns
// the rest of the text, or nothing when the text does not start with a number. Words
// such as "inf" and "nan" are not numbers here. Beyond the range of a double the value
// is +/-infinity or a zero of the number's sign.
std::optional<std::string_view> leading_number(std::string_view t, double* value)
{
    std::string_view unsigned_part = t;
    bool negative = false;
    if (!unsigned_part.empty() && (unsigned_part.front() == '+' || unsigned_part.front() == '-')) {
        negative = unsigned_part.front() == '-';
        unsigned_part.remove_prefix(1);
    }
    // A digit or a period must follow the optional sign. This refuses "inf", "nan" and a second
    // sign before std::from_chars sees them.
    if (unsigned_part.empty() || !(unsigned_part.front() == '.' ||
                                   (unsigned_part.front() >= '0' && unsigned_part.front() <= '9')))
        return std::nullopt;
    const char* begin = unsigned_part.data();
    // Parsing starts after the sign, because std::from_chars accepts no leading '+'. It stops at
    // the first character that cannot continue the number, so "5mm" reads 5 and leaves "mm".
    const auto [end, ec] =
        std::from_chars(begin, t.data() + t.size(), *value, std::chars_format::general);
    // A lone "." or "e5" fails here and counts as no number.
    if (ec == std::errc::invalid_argument) return std::nullopt;
    // std::from_chars leaves the value unmodified when the result is out of range. The matched
    // text then decides between infinity and zero.
    if (ec == std::errc::result_out_of_range)
        *value = too_large(std::string_view(begin, static_cast<std::size_t>(end - begin)))
                     ? INFINITY
                     : 0.0;
    // The sign is applied last, so "-1e-400" becomes -0.0 and "-1e400" becomes -infinity.
    if (negative) *value = -*value;
    return t.substr(static_cast<std::size_t>(end - t.data()));
}

std::string quoted(std::string_view t)
{
    std::string q;
    q.reserve(t.size() + 2);
    q.push_back('"');
    q.append(t);
    q.push_back('"');
    return q;
}

} // namespace

quantity parse_length(std::string_view text)
{
    const std::string_view t = trimmed(text);
    double number = 0;
    const auto rest = leading_number(t, &number);
    if (!rest) return {0, quoted(text) + " is not a length: it does not start with a number."};
    // The empty name accepts a bare number as metres. Names match exactly and case-sensitively, so
    // "MM" is unknown.
    static constexpr std::array<std::pair<std::string_view, double>, 7> units{{
        {"", 1},
        {"m", 1},
        {"cm", 1e-2},
        {"mm", 1e-3},
        {"um", 1e-6},
        {"\xC2\xB5m", 1e-6}, // micro sign
        {"\xCE\xBCm", 1e-6}, // Greek small letter mu
    }};
    const std::string_view unit = trimmed(*rest);
    double factor = 0;
    for (const auto& [name, f] : units)
        if (unit == name) factor = f;
    // "nm" is checked after the table loop. A factor still 0 means no name matched.
    if (unit == "nm") factor = 1e-9;
    if (factor == 0)
        return {0, quoted(text) + " has an unknown unit " + quoted(unit) +
                       ": use m, cm, mm, um, µm or nm."};
    // An infinite number is rejected before the multiplication, so only a product that overflows
    // reaches the later infinity check.
    if (std::isinf(number)) return {0, quoted(text) + " is too large a length."};
    if (number < 0) return {0, quoted(text) + " is negative: a cell size must be above 0."};
    const double metres = number * factor;
    // Catches zero, -0.0 and a product that underflows. For example, "1e-320 nm" multiplies to 0.
    if (!(metres > 0))
        return {0, quoted(text) + " is zero or too small a length: a cell size must be above 0."};
    if (std::isinf(metres)) return {0, quoted(text) + " is too large a length."};
    return {metres, {}};
}

quantity parse_volt_scale(std::string_view text)
{
    const std::string_view t = trimmed(text);
    double number = 0;
    const auto rest = leading_number(t, &number);
    if (!rest) return {0, quoted(text) + " is not a volt scale: it does not start with a number."};
    const std::string_view unit = trimmed(*rest);
    // Only no unit or exactly "V" is accepted. "v" and "mV" are rejected.
    if (!unit.empty() && unit != "V")
        return {0, quoted(text) + " has an unknown unit " + quoted(unit) +
                       ": give volts per colour step, with V or no unit."};
    if (std::isinf(number)) return {0, quoted(text) + " is too large a volt scale."};
    // Rejects negatives and both zeros in one test.
    if (!(number > 0)) return {0, quoted(text) + " is not above 0: a volt scale must be above 0."};
    return {number, {}};
}

quantity parse_frequency(std::string_view text)
{
    const std::string_view t = trimmed(text);
    double number = 0;
    const auto rest = leading_number(t, &number);
    if (!rest) return {0, quoted(text) + " is not a frequency: it does not start with a number."};
    static constexpr std::array<std::pair<std::string_view, double>, 6> units{{
        {"", 1}, {"Hz", 1}, {"kHz", 1e3}, {"MHz", 1e6}, {"GHz", 1e9}, {"THz", 1e12},
    }};
    const std::string_view unit = trimmed(*rest);
    double factor = 0;
    for (const auto& [name, f] : units)
        if (unit == name) factor = f;
    // Unit names are case-sensitive, so "mhz" is rejected rather than read as MHz or mHz.
    if (factor == 0)
        return {0, quoted(text) + " has an unknown unit " + quoted(unit) +
                       ": use Hz, kHz, MHz, GHz or THz."};
    const double hertz = number * factor;
    // The product can overflow even when the number is finite. For example, "1e300 THz" is
    // reported as too large.
    if (std::isinf(number) || std::isinf(hertz)) return {0, quoted(text) + " is too large a frequency."};
    // Negative frequencies have no separate message: they fail this test together with zero.
    if (!(hertz > 0)) return {0, quoted(text) + " is not above 0: a frequency must be above 0."};
    return {hertz, {}};
}

} // namespace marovin::physics
