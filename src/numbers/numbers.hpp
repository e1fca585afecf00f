// SPDX-License-Identifier: MIT
// Numbers read from and written to the window's text boxes and labels.
// Plain C++, no Qt: the window converts its QStrings to UTF-8 at the edge.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace marovin {

// Significant digits shown for double- and single-precision values.
inline constexpr int double_digits = 15;
inline constexpr int single_digits = 7;

// The numeric value of a text box's text.
//  - Blanks, tabs and line feeds are skipped wherever they stand ("1 2" is 12).
//  - "&H..." and "&O..." read hexadecimal and octal whole numbers (never negative;
//    digits past 2^53 round as doubles do).
//  - Otherwise the longest leading decimal number is read: optional sign, digits, one
//    period, an optional exponent (E or e, optional sign, digits); the rest is ignored.
//  - No number at the start gives 0.
//  - A magnitude beyond the range of a double gives +/-infinity ("1e999"), one below
//    the smallest subnormal gives a zero of the number's sign ("1e-999").
double text_number(std::string_view text);

// The text a readout label shows: a blank before zero and positive values, a minus
// before negative ones; at most `digits` significant digits without trailing zeros;
// no zero before the period (" .5"); a period whatever the locale; exponent form as
// " 1E+20" or "-1.2E-17" when the decimal exponent is below -4 or at least `digits`.
std::string number_text(double value, int digits = double_digits);

// The text put into a text box or a file: like number_text but without the leading
// blank, with a zero before the separator ("0.5"), and with the given decimal separator.
std::string plain_number_text(double value, std::string_view decimal_separator = ".",
                              int digits = double_digits);

// Round to the nearest integer, halves to the even neighbour (12.5 -> 12, 13.5 -> 14).
double round_half_even(double value);

// The grid index a coordinate rounds to, or nothing when it falls outside 0..size-1
// (or is not a number).
std::optional<int> cell_index(double coordinate, int size);

// Readouts keep three decimals, rounding toward minus infinity: floor(v * 1000) / 1000.
double cut_three_decimals(double value);

} // namespace marovin
