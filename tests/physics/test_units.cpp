// SPDX-License-Identifier: MIT
#include "physics/units.hpp"

#include <QTest>

using namespace marovin::physics;

// Data-driven QTest cases for the unit parsers and converters: each `_data` slot fills a table of
// rows that QTest runs through the slot of the same name without the suffix.
class TestUnits : public QObject {
    Q_OBJECT
  private slots:
    void lengths_data();
    void lengths();
    void volt_scales_data();
    void volt_scales();
    void frequencies_data();
    void frequencies();
    void conversions();
};

void TestUnits::lengths_data()
{
    // A text and the metres it gives, or (metres 0) a word the refusal must contain.
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<double>("metres");
    QTest::addColumn<QString>("reason");
    // In the `metres` column, 0 marks a row that must be refused, since no accepted length is zero
    // or negative.
    QTest::newRow("millimetres") << QByteArray("0.1mm") << 1e-4 << QString();
    QTest::newRow("micrometres, ASCII") << QByteArray("2um") << 2e-6 << QString();
    QTest::newRow("micrometres, micro sign") << QByteArray("2\xC2\xB5m") << 2e-6 << QString();
    QTest::newRow("micrometres, Greek mu") << QByteArray("2\xCE\xBCm") << 2e-6 << QString();
    QTest::newRow("no unit is metres") << QByteArray("1e-3") << 1e-3 << QString();
    QTest::newRow("centimetres") << QByteArray("5cm") << 5e-2 << QString();
    QTest::newRow("metres") << QByteArray("1m") << 1.0 << QString();
    QTest::newRow("nanometres") << QByteArray("10nm") << 1e-8 << QString();
    QTest::newRow("blanks around and between") << QByteArray(" 2.5 mm ") << 2.5e-3 << QString();
    // +1.5E2 um is 150 micrometres, which is 1.5e-4 m.
    QTest::newRow("plus sign, exponent, unit") << QByteArray("+1.5E2um") << 1.5e-4 << QString();
    QTest::newRow("leading period") << QByteArray(".5m") << 0.5 << QString();
    QTest::newRow("negative") << QByteArray("-1mm") << 0.0 << QString("negative");
    QTest::newRow("zero") << QByteArray("0mm") << 0.0 << QString("zero");
    // 1e-320 nm is 1e-329 m, below the smallest positive double, so the product rounds to 0 and is
    // refused as zero, not as an unparsable number.
    QTest::newRow("underflows to zero") << QByteArray("1e-320nm") << 0.0 << QString("zero");
    // The number itself overflows while being read, so the refusal speaks of size rather than of
    // the unit.
    QTest::newRow("beyond a double") << QByteArray("1e999m") << 0.0 << QString("too large");
    QTest::newRow("NaN") << QByteArray("nan") << 0.0 << QString("number");
    QTest::newRow("infinity") << QByteArray("inf") << 0.0 << QString("number");
    QTest::newRow("empty") << QByteArray("") << 0.0 << QString("number");
    QTest::newRow("unit only") << QByteArray("mm") << 0.0 << QString("number");
    QTest::newRow("unknown unit") << QByteArray("3in") << 0.0 << QString("unknown unit \"in\"");
    QTest::newRow("units are case-sensitive")
        << QByteArray("3MM") << 0.0 << QString("unknown unit");
    // Text after the unit is taken as part of the unit, so it is reported as an unknown unit.
    QTest::newRow("trailing text") << QByteArray("3mm x") << 0.0 << QString("unknown unit");
    QTest::newRow("two signs") << QByteArray("+-3mm") << 0.0 << QString("number");
}

void TestUnits::lengths()
{
    QFETCH(QByteArray, text);
    QFETCH(double, metres);
    QFETCH(QString, reason);
    // The view is built from the data and size, so the empty row gives an empty view and no text
    // runs past the row's bytes.
    const quantity q = parse_length(std::string_view(text.constData(), text.size()));
    if (metres > 0) {
        QVERIFY2(q.ok(), q.error.c_str());
        // QCOMPARE on doubles compares with relative tolerance, so 0.1 times 1e-3 still matches
        // 1e-4 despite rounding.
        QCOMPARE(q.value, metres);
    } else {
        QVERIFY(!q.ok());
        const QString error = QString::fromStdString(q.error);
        QVERIFY2(error.contains(reason), qPrintable(error));
        // The refusal quotes what was given.
        QVERIFY2(error.contains("\"" + QString::fromUtf8(text) + "\""), qPrintable(error));
    }
}

void TestUnits::volt_scales_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<double>("scale");
    QTest::newRow("plain") << QByteArray("0.5") << 0.5;
    QTest::newRow("with V") << QByteArray("2 V") << 2.0;
    QTest::newRow("exponent") << QByteArray("1e-3") << 1e-3;
    // Rows with scale 0 must be refused: a scale must be positive, finite and either unitless or
    // in V.
    QTest::newRow("zero") << QByteArray("0") << 0.0;
    QTest::newRow("negative") << QByteArray("-1") << 0.0;
    QTest::newRow("infinite") << QByteArray("1e400") << 0.0;
    QTest::newRow("NaN") << QByteArray("nan") << 0.0;
    // Only V is accepted, so millivolts are refused rather than converted.
    QTest::newRow("other unit") << QByteArray("3 mV") << 0.0;
    QTest::newRow("empty") << QByteArray("") << 0.0;
}

void TestUnits::volt_scales()
{
    QFETCH(QByteArray, text);
    QFETCH(double, scale);
    const quantity q = parse_volt_scale(std::string_view(text.constData(), text.size()));
    // Acceptance must match the sign of the expected scale, so a refused row cannot pass by chance
    // with a value of 0.
    QCOMPARE(q.ok(), scale > 0);
    if (scale > 0)
        QCOMPARE(q.value, scale);
    else
        QVERIFY(QString::fromStdString(q.error).contains('"' + QString::fromUtf8(text) + '"'));
}

void TestUnits::frequencies_data()
{
    // A text and the hertz it gives, or (0) a word the refusal must contain.
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<double>("hertz");
    QTest::addColumn<QString>("reason");
    QTest::newRow("gigahertz") << QByteArray("2.4GHz") << 2.4e9 << QString();
    QTest::newRow("blank before the unit") << QByteArray("100 MHz") << 1e8 << QString();
    QTest::newRow("no unit is hertz") << QByteArray("1e9") << 1e9 << QString();
    QTest::newRow("kilohertz") << QByteArray("3kHz") << 3e3 << QString();
    QTest::newRow("terahertz") << QByteArray("0.5THz") << 5e11 << QString();
    QTest::newRow("hertz") << QByteArray("50Hz") << 50.0 << QString();
    QTest::newRow("zero") << QByteArray("0GHz") << 0.0 << QString("above 0");
    QTest::newRow("negative") << QByteArray("-1MHz") << 0.0 << QString("above 0");
    // 1e307 THz is 1e319 Hz, beyond the largest double (about 1.8e308), so the refusal comes from
    // the scaling although the number itself parses.
    QTest::newRow("beyond a double") << QByteArray("1e307THz") << 0.0 << QString("too large");
    QTest::newRow("NaN") << QByteArray("nan") << 0.0 << QString("number");
    // Unit matching is exact, so GHZ is unknown while GHz is accepted.
    QTest::newRow("case matters") << QByteArray("2GHZ") << 0.0 << QString("unknown unit");
    QTest::newRow("a length") << QByteArray("2mm") << 0.0 << QString("unknown unit");
}

void TestUnits::frequencies()
{
    QFETCH(QByteArray, text);
    QFETCH(double, hertz);
    QFETCH(QString, reason);
    const quantity q = parse_frequency(std::string_view(text.constData(), text.size()));
    // Zero and negative frequencies give hertz 0 here, so they must be refused.
    QCOMPARE(q.ok(), hertz > 0);
    if (hertz > 0) {
        QCOMPARE(q.value, hertz);
    } else {
        const QString error = QString::fromStdString(q.error);
        // A refusal must both give its reason and quote the exact text that was entered.
        QVERIFY2(error.contains(reason) && error.contains('"' + QString::fromUtf8(text) + '"'),
                 qPrintable(error));
    }
}

void TestUnits::conversions()
{
    // Cells of 0.1 mm and 0.5 V per colour step: a potential of 200 steps is 100 V; a
    // field of 2 steps per cell is 1 V per 0.1 mm, 1e4 V/m; a charge of 4 eps0 steps is
    // 2 eps0 V per metre of length.
    QCOMPARE(potential_volts(200, 0.5), 100.0);
    // 2 steps of 0.5 V is 1 V across a 1e-4 m cell, which gives 1e4 V/m.
    QCOMPARE(field_volts_per_metre(2, 0.5, 1e-4), 1e4);
    // The charge is steps times volts per step times eps0: 4 times 0.5 gives 2 eps0.
    QCOMPARE(charge_coulombs_per_metre(4, 0.5), 2 * 8.8541878128e-12);
    // A coaxial line with ln(b/a) = 1: 2 pi eps0, about 55.63 pF/m.
    QVERIFY(std::fabs(capacitance_picofarads_per_metre(2 * 3.14159265358979) - 55.632) < 1e-3);
}

// The tests need no windows, so only a core application is created before the slots run.
QTEST_GUILESS_MAIN(TestUnits)
#include "test_units.moc"
