// SPDX-License-Identifier: MIT
#include "numbers/numbers.hpp"

#include <QTest>
#include <cmath>
#include <limits>

using namespace marovin;

// Each slot tests one of the number routines: reading text, forming readout and box text, rounding
// coordinates to cells, and cutting to three decimals.
class TestNumbers : public QObject {
    Q_OBJECT
  private slots:
    void text_number_reads_the_leading_number_data();
    void text_number_reads_the_leading_number();
    void text_number_reads_a_megabyte_of_digits();
    void number_text_forms_readouts_data();
    void number_text_forms_readouts();
    void plain_number_text_forms_box_text_data();
    void plain_number_text_forms_box_text();
    void rounding_to_cells_data();
    void rounding_to_cells();
    void cut_three_decimals_rounds_down();
};

void TestNumbers::text_number_reads_the_leading_number_data()
{
    // QByteArray keeps embedded bytes such as \x01 and non-ASCII bytes, which reach text_number
    // through a string_view of explicit size.
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<double>("expected");
    const double inf = std::numeric_limits<double>::infinity();
    QTest::newRow("whole") << QByteArray("1000") << 1000.0;
    QTest::newRow("leading blank, no zero") << QByteArray(" .5") << 0.5;
    QTest::newRow("negative, no zero") << QByteArray("-.5") << -0.5;
    QTest::newRow("blank then zero") << QByteArray(" 0") << 0.0;
    // Blanks, tabs and line feeds inside a number are skipped, so "1 2" reads as 12. A carriage
    // return ends the number instead.
    QTest::newRow("blank inside") << QByteArray("1 2") << 12.0;
    QTest::newRow("tab and line feed inside") << QByteArray("\t-1\n2.5") << -12.5;
    QTest::newRow("carriage return ends") << QByteArray("3\r4") << 3.0;
    QTest::newRow("rest ignored") << QByteArray("2.5abc") << 2.5;
    // Reading stops at the first character that cannot continue the number, and the value read so
    // far is kept: a second period, a comma or text.
    QTest::newRow("second period ends") << QByteArray("1.2.3") << 1.2;
    QTest::newRow("plus sign") << QByteArray("+7") << 7.0;
    QTest::newRow("exponent") << QByteArray("1.5e3") << 1500.0;
    QTest::newRow("exponent with sign") << QByteArray("25E-1") << 2.5;
    // An 'e' without exponent digits is ignored rather than failing, so "4e" and "4e+x" both read
    // as 4.
    QTest::newRow("exponent without digits") << QByteArray("4e") << 4.0;
    QTest::newRow("exponent sign without digits") << QByteArray("4e+x") << 4.0;
    QTest::newRow("trailing period") << QByteArray("4.") << 4.0;
    // No leading number gives 0, as do the empty text, a lone sign, a lone period and the words
    // nan and inf.
    QTest::newRow("no number") << QByteArray("abc") << 0.0;
    QTest::newRow("empty") << QByteArray("") << 0.0;
    QTest::newRow("sign only") << QByteArray("-") << 0.0;
    QTest::newRow("period only") << QByteArray(".") << 0.0;
    QTest::newRow("comma is no separator") << QByteArray("2,5") << 2.0;
    QTest::newRow("nan is no number") << QByteArray("nan") << 0.0;
    QTest::newRow("inf is no number") << QByteArray("inf") << 0.0;
    // &H and &O prefixes in either case read hexadecimal and octal. "&O178" stops at the 8, giving
    // octal 17 = 15, and "&12" has no prefix letter, so it gives 0.
    QTest::newRow("hexadecimal") << QByteArray("&H1F") << 31.0;
    QTest::newRow("hexadecimal lower case") << QByteArray(" &hff") << 255.0;
    QTest::newRow("octal") << QByteArray("&O17") << 15.0;
    QTest::newRow("octal stops at 8") << QByteArray("&O178") << 15.0;
    QTest::newRow("octal without digits") << QByteArray("&O999") << 0.0;
    QTest::newRow("hex without digits") << QByteArray("&H") << 0.0;
    QTest::newRow("ampersand alone") << QByteArray("&12") << 0.0;
    // Twenty F's are 2^80 - 1, which rounds to 2^80 as a double, so long hexadecimal runs
    // accumulate without wrapping.
    QTest::newRow("long hexadecimal")
        << QByteArray("&HFFFFFFFFFFFFFFFFFFFF") << std::ldexp(1.0, 80);
    // Overflow gives a signed infinity, whether from the exponent or from 400 digits; underflow
    // gives 0.
    QTest::newRow("overflow") << QByteArray("1e999") << inf;
    QTest::newRow("negative overflow") << QByteArray("-1e999") << -inf;
    QTest::newRow("overflow from digits") << QByteArray("0000" + QByteArray(400, '9')) << inf;
    QTest::newRow("underflow") << QByteArray("1e-999") << 0.0;
    // An exponent wider than any integer type still saturates to infinity, and a zero mantissa
    // stays 0 whatever the exponent.
    QTest::newRow("huge exponent") << QByteArray("1e99999999999999999999") << inf;
    QTest::newRow("zero with huge exponent") << QByteArray("0e99999999999") << 0.0;
    QTest::newRow("non-ASCII ends") << QByteArray("5\xc2\xb2") << 5.0;
    QTest::newRow("control character ends") << QByteArray("6\x01"
                                                          "7")
                                            << 6.0;
}

void TestNumbers::text_number_reads_the_leading_number()
{
    QFETCH(QByteArray, text);
    QFETCH(double, expected);
    const double value = text_number(std::string_view(text.constData(), text.size()));
    // Exact comparison: QCOMPARE on doubles would forgive the last bits.
    QVERIFY2(value == expected, qPrintable(QString::number(value, 'g', 17)));
}

void TestNumbers::text_number_reads_a_megabyte_of_digits()
{
    // "0." then 2^20 threes must round to exactly the same double as 1/3.
    const QByteArray digits = "0." + QByteArray(1 << 20, '3');
    QCOMPARE(text_number(std::string_view(digits.constData(), digits.size())), 1.0 / 3);
    // A negative underflow keeps its sign as -0, which the table's == comparison with 0 cannot
    // show.
    QCOMPARE(std::signbit(text_number("-1e-999")), true);
}

void TestNumbers::number_text_forms_readouts_data()
{
    QTest::addColumn<double>("value");
    QTest::addColumn<int>("digits");
    QTest::addColumn<QString>("expected");
    // Readouts carry a leading blank for zero or positive values and '-' for negative ones, drop
    // the zero before the period, and show even -0 as " 0". The digits argument sets the
    // significant digits: 15 threes for double_digits, 7 for single_digits.
    QTest::newRow("zero") << 0.0 << double_digits << " 0";
    QTest::newRow("negative zero") << -0.0 << double_digits << " 0";
    QTest::newRow("whole") << 120.0 << double_digits << " 120";
    QTest::newRow("half") << 0.5 << double_digits << " .5";
    QTest::newRow("negative half") << -0.5 << double_digits << "-.5";
    QTest::newRow("three decimals") << -1.235 << double_digits << "-1.235";
    QTest::newRow("15 digits") << 1.0 / 3 << double_digits << " .333333333333333";
    // A float widened to double prints only 7 digits, so the widened float's extra bits never
    // show.
    QTest::newRow("7 digits") << double(1.0f / 3) << single_digits << " .3333333";
    QTest::newRow("single whole") << 57.0 << single_digits << " 57";
    // 1e20 switches to E+ form while fifteen nines still print whole; 0.0001 stays plain but
    // 1.2e-17 takes E- form.
    QTest::newRow("large") << 1e20 << double_digits << " 1E+20";
    QTest::newRow("fifteen nines") << 999999999999999.0 << double_digits << " 999999999999999";
    QTest::newRow("small") << -1.2e-17 << double_digits << "-1.2E-17";
    QTest::newRow("ten thousandth") << 0.0001 << double_digits << " .0001";
}

void TestNumbers::number_text_forms_readouts()
{
    QFETCH(double, value);
    QFETCH(int, digits);
    QFETCH(QString, expected);
    QCOMPARE(QString::fromStdString(number_text(value, digits)), expected);
}

void TestNumbers::plain_number_text_forms_box_text_data()
{
    QTest::addColumn<double>("value");
    QTest::addColumn<QString>("separator");
    QTest::addColumn<QString>("expected");
    // Box text has no leading blank, keeps the zero before the separator and uses the given
    // separator everywhere, including before an exponent ("1,2E-17"). 2/3 is rounded, not cut, at
    // 15 digits.
    QTest::newRow("whole") << 10.0 << "."
                           << "10";
    QTest::newRow("zero") << 0.0 << "."
                          << "0";
    QTest::newRow("negative zero") << -0.0 << "."
                                   << "0";
    QTest::newRow("half") << 0.5 << "."
                          << "0.5";
    QTest::newRow("negative") << -12.25 << "."
                              << "-12.25";
    QTest::newRow("locale comma") << 0.5 << ","
                                  << "0,5";
    QTest::newRow("15 digits") << 2.0 / 3 << "."
                               << "0.666666666666667";
    QTest::newRow("exponent") << 1.2e-17 << ","
                              << "1,2E-17";
}

void TestNumbers::plain_number_text_forms_box_text()
{
    QFETCH(double, value);
    QFETCH(QString, separator);
    QFETCH(QString, expected);
    QCOMPARE(QString::fromStdString(plain_number_text(value, separator.toStdString())), expected);
}

void TestNumbers::rounding_to_cells_data()
{
    QTest::addColumn<double>("coordinate");
    // -1 stands for an empty optional, since value_or(-1) maps it there.
    QTest::addColumn<int>("cell"); // -1: no cell
    // Coordinates round half to even, so 12.5 gives 12 and 13.5 gives 14. With 200 cells only
    // 0..199 are valid: 199.5 rounds to 200 and has no cell, and neither have negatives, 1e300 or
    // NaN.
    QTest::newRow("half down to even") << 12.5 << 12;
    QTest::newRow("half up to even") << 13.5 << 14;
    QTest::newRow("below half") << 7.49 << 7;
    QTest::newRow("negative half to zero") << -0.5 << 0;
    QTest::newRow("last cell") << 199.4 << 199;
    QTest::newRow("past the last") << 199.5 << -1;
    QTest::newRow("negative") << -3.0 << -1;
    QTest::newRow("far away") << 1e300 << -1;
    QTest::newRow("not a number") << std::nan("") << -1;
}

void TestNumbers::rounding_to_cells()
{
    QFETCH(double, coordinate);
    QFETCH(int, cell);
    // The grid size is passed explicitly as 200.
    QCOMPARE(cell_index(coordinate, 200).value_or(-1), cell);
}

void TestNumbers::cut_three_decimals_rounds_down()
{
    // Half to even: 2.5 rounds to 2, not 3.
    QCOMPARE(round_half_even(2.5), 2.0);
    // Cutting floors at the third decimal: -1.2345 becomes -1.235 and 1.2349 becomes 1.234.
    QCOMPARE(cut_three_decimals(-1.2345), -1.235);
    QCOMPARE(cut_three_decimals(1.2349), 1.234);
    // The cut value prints as exactly "-1.235" with number_text's default digits, with no stray
    // tail digits.
    QCOMPARE(number_text(cut_three_decimals(-1.2345)), std::string("-1.235"));
}

QTEST_APPLESS_MAIN(TestNumbers)
#include "test_numbers.moc"
