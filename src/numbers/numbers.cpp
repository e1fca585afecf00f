// SPDX-License-Identifier: MIT
#include "numbers/numbers.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <limits>

namespace marovin {
namespace {

// Only these three characters are dropped; any other, such as a carriage return, stays in the text
// and ends the decimal number there.
bool is_skipped(char c) { return c == ' ' || c == '\t' || c == '\n'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Returns -1 for anything that is not a hexadecimal digit, which radix_number treats like a digit
// too large for its radix.
int hex_digit_value(char c)
{
    if (is_digit(c)) return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// "&H1F" or "&O17" (text already without blanks): a non-negative whole number.
double radix_number(std::string_view digits, int radix)
{
    double value = 0;
    for (char c : digits) {
        const int d = hex_digit_value(c);
        // Reading stops at the first character outside the radix: "&O19" reads 1, since '9' gives
        // 9, which is not below 8.
        if (d < 0 || d >= radix) break;
        // "&H1F": 0 * 16 + 1 = 1, then 1 * 16 + 15 = 31.
        value = value * radix + d;
    }
    return value;
}

// Exponents beyond this only decide between infinity and zero.
constexpr long long exponent_clamp = 1'000'000'000;

double decimal_number(std::string_view s)
{
    std::size_t i = 0;
    bool negative = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';

    const std::size_t int_begin = i;
    while (i < s.size() && is_digit(s[i]))
        ++i;
    const std::string_view int_digits = s.substr(int_begin, i - int_begin);

    std::string_view frac_digits;
    if (i < s.size() && s[i] == '.') {
        const std::size_t frac_begin = ++i;
        while (i < s.size() && is_digit(s[i]))
            ++i;
        frac_digits = s.substr(frac_begin, i - frac_begin);
    }
    // With no digit on either side of the period ("-", ".", "e5") the result is a plain positive
    // 0, not a signed zero.
    if (int_digits.empty() && frac_digits.empty()) return 0;

    // The exponent belongs to the number only when at least one digit follows.
    long long exponent = 0;
    // "1e" and "1e+" keep exponent 0 and read as 1; the trailing letters are ignored.
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
        std::size_t j = i + 1;
        bool exp_negative = false;
        if (j < s.size() && (s[j] == '+' || s[j] == '-')) exp_negative = s[j++] == '-';
        if (j < s.size() && is_digit(s[j])) {
            for (; j < s.size() && is_digit(s[j]); ++j)
                exponent = std::min(exponent * 10 + (s[j] - '0'), exponent_clamp);
            if (exp_negative) exponent = -exponent;
        }
    }

    const double zero = negative ? -0.0 : 0.0;
    std::string digits;
    digits.reserve(int_digits.size() + frac_digits.size());
    digits.append(int_digits).append(frac_digits);
    const std::size_t first_nonzero = digits.find_first_not_of('0');
    // All digits zero gives a zero of the number's sign whatever the exponent, so "-0e999" is -0.0
    // and never reaches from_chars.
    if (first_nonzero == std::string::npos) return zero;

    std::string normalised;
    normalised.reserve(digits.size() + 16);
    normalised.append(int_digits.empty() ? std::string_view("0") : int_digits);
    normalised.push_back('.');
    normalised.append(frac_digits);
    normalised.push_back('e');
    normalised.append(std::to_string(exponent));

    double value = 0;
    const auto [end, error] =
        std::from_chars(normalised.data(), normalised.data() + normalised.size(), value);
    (void)end;
    if (error == std::errc::result_out_of_range) {
        // Decimal exponent of the leading digit decides between overflow and underflow.
        const long long magnitude = exponent + static_cast<long long>(int_digits.size()) - 1 -
                                    static_cast<long long>(first_nonzero);
        if (magnitude > 0)
            return negative ? -std::numeric_limits<double>::infinity()
                            : std::numeric_limits<double>::infinity();
        return zero;
    }
    return negative ? -value : value;
}

// Shortest text of at most `digits` significant digits, like printf's %.*G.
std::string general_text(double magnitude, int digits)
{
    std::array<char, 64> buffer{};
    const auto result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), magnitude,
                                      std::chars_format::general, digits);
    std::string text(buffer.data(), result.ptr);
    // to_chars writes "1e+20"; the readouts show "1E+20".
    std::replace(text.begin(), text.end(), 'e', 'E');
    return text;
}

} // namespace

double text_number(std::string_view text)
{
    std::string s;
    s.reserve(text.size());
    for (char c : text)
        if (!is_skipped(c)) s.push_back(c);

    if (s.size() >= 2 && s[0] == '&') {
        if (s[1] == 'H' || s[1] == 'h') return radix_number(std::string_view(s).substr(2), 16);
        if (s[1] == 'O' || s[1] == 'o') return radix_number(std::string_view(s).substr(2), 8);
    }
    return decimal_number(s);
}

std::string number_text(double value, int digits)
{
    std::string text = general_text(std::fabs(value), digits);
    // The magnitude alone is formatted, so 0.5 gives "0.5" and then ".5", and the sign is added
    // afterwards.
    if (text.starts_with("0.")) text.erase(0, 1);
    // -0.0 has its sign bit set but equals 0, so it gets the blank, like +0.
    text.insert(text.begin(), std::signbit(value) && value != 0 ? '-' : ' ');
    return text;
}

std::string plain_number_text(double value, std::string_view decimal_separator, int digits)
{
    std::string text = general_text(std::fabs(value), digits);
    // Only the first period is replaced; with "," the text "1.2E-17" becomes "1,2E-17".
    if (const auto point = text.find('.'); point != std::string::npos)
        text.replace(point, 1, decimal_separator);
    if (std::signbit(value) && value != 0) text.insert(text.begin(), '-');
    return text;
}

// nearbyint follows the current floating-point rounding mode; halves go to even under the default
// round-to-nearest mode.
double round_half_even(double value) { return std::nearbyint(value); }

std::optional<int> cell_index(double coordinate, int size)
{
    const double rounded = round_half_even(coordinate);
    // Written negated so that NaN fails it. With size 10, 9.5 rounds to 10 and is rejected, while
    // -0.5 rounds to -0 and gives 0.
    if (!(rounded >= 0 && rounded < size)) return std::nullopt;
    return static_cast<int>(rounded);
}

// -1.2345 gives floor(-1234.5) = -1235, so -1.235.
double cut_three_decimals(double value) { return std::floor(value * 1000) / 1000; }

} // namespace marovin
