// SPDX-License-Identifier: MIT
// Fuzz target for text_number: it must never crash, and its value must agree bit for bit
// with a second, independent reading built from a small state machine and the C
// library's strtod (the target runs in the "C" locale, so strtod reads a period).
#include "numbers/numbers.hpp"

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// Length of the longest prefix of s that is a decimal number: [+-] digits [. digits]
// [(e|E) [+-] digits], with at least one mantissa digit.
std::size_t number_prefix(const std::string& s)
{
    enum state { start, sign, whole, point_first, fraction, exp_mark, exp_sign, exp_digits };
    state st = start;
    std::size_t accepted = 0;
    for (std::size_t i = 0; i < s.size(); ++i) {
        const char c = s[i];
        const bool digit = c >= '0' && c <= '9';
        switch (st) {
        case start:
            if (c == '+' || c == '-')
                st = sign;
            else if (digit)
                st = whole;
            else if (c == '.')
                st = point_first;
            else
                return accepted;
            break;
        case sign:
            if (digit)
                st = whole;
            else if (c == '.')
                st = point_first;
            else
                return accepted;
            break;
        case whole:
            if (digit) break;
            if (c == '.')
                st = fraction;
            else if (c == 'e' || c == 'E')
                st = exp_mark;
            else
                return accepted;
            break;
        case point_first:
            if (digit)
                st = fraction;
            else
                return accepted;
            break;
        case fraction:
            if (digit) break;
            if (c == 'e' || c == 'E')
                st = exp_mark;
            else
                return accepted;
            break;
        case exp_mark:
            if (c == '+' || c == '-')
                st = exp_sign;
            else if (digit)
                st = exp_digits;
            else
                return accepted;
            break;
        case exp_sign:
            if (digit)
                st = exp_digits;
            else
                return accepted;
            break;
        case exp_digits:
            if (!digit) return accepted;
            break;
        }
        if (st == whole || st == fraction || st == exp_digits) accepted = i + 1;
    }
    return accepted;
}

// The independent reading, or false when it cannot be formed exactly (long radix numbers).
bool reference_value(const std::string& text, double& value)
{
    std::string s;
    for (char c : text)
        if (c != ' ' && c != '\t' && c != '\n') s.push_back(c);

    if (s.size() >= 2 && s[0] == '&' && s[1] != '\0' && std::strchr("HhOo", s[1])) {
        const bool hex = s[1] == 'H' || s[1] == 'h';
        const char* allowed = hex ? "0123456789abcdefABCDEF" : "01234567";
        std::size_t n = 2;
        while (n < s.size() && s[n] != '\0' && std::strchr(allowed, s[n]))
            ++n;
        const std::string digits = s.substr(2, n - 2);
        if (digits.size() > (hex ? 13u : 17u)) return false; // beyond 52 bits
        value = digits.empty() ? 0.0 : double(std::strtoull(digits.c_str(), nullptr, hex ? 16 : 8));
        return true;
    }
    const std::size_t length = number_prefix(s);
    value = length == 0 ? 0.0 : std::strtod(s.substr(0, length).c_str(), nullptr);
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    const double value = marovin::text_number(text);
    double expected = 0;
    if (!reference_value(text, expected)) {
        if (!(value >= 0)) std::abort(); // radix numbers are never negative
        return 0;
    }
    if (std::memcmp(&value, &expected, sizeof value) != 0) {
        std::fprintf(stderr, "text_number(\"%s\") = %.17g, expected %.17g\n", text.c_str(), value,
                     expected);
        std::abort();
    }
    return 0;
}
