#include "batch/options.hpp"

#include "display/text_number.hpp"

#include <QCommandLineParser>
#include <QFileInfo>
#include <charconv>
#include <cmath>
#include <string>
#include <utility>
#include <vector>

namespace marovin {

namespace {

const QString help_tail = QStringLiteral(R"(
Loads PICTURE as the source picture (pure red: electrodes at +1..+255, pure blue:
-1..-255, white: free space, any other colour: grounded), gives the free cells random
starting potentials from the seed, relaxes, and writes the requested files. Each file
is written whole or not at all; when one cannot be written, none is. Maps are PNG
pictures whatever their names end in.

On stdout a closing summary: the sweeps done, the largest change of any cell in the
last sweep, the time the sweeps took and the seed, which repeats the run with --seed.

Exit status:
  0  success
  1  the picture cannot be read or an output cannot be written
  2  bad usage: an unknown option, a bad value or a missing picture
  3  --until: the bound was not met within --max-cycles (the files are written)
)");

// A whole decimal number without sign, blanks or anything after it.
std::optional<std::uint64_t> whole_number(const QString& text)
{
    const std::string s = text.toStdString();
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(s.data(), s.data() + s.size(), value);
    if (s.empty() || error != std::errc{} || end != s.data() + s.size()) return std::nullopt;
    return value;
}

std::optional<double> positive_number(const QString& text)
{
    const std::string s = text.toStdString();
    double value = 0;
    const auto [end, error] = std::from_chars(s.data(), s.data() + s.size(), value);
    if (s.empty() || error != std::errc{} || end != s.data() + s.size()) return std::nullopt;
    if (!std::isfinite(value) || !(value > 0)) return std::nullopt;
    return value;
}

parsed_command_line usage_error(const QString& reason)
{
    parsed_command_line result;
    result.what = parsed_command_line::action::usage_error;
    result.text = reason;
    return result;
}

} // namespace

parsed_command_line parse_command_line(const QStringList& arguments)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Relaxes the potential of a two-dimensional electrostatics problem\n"
                       "drawn as a 200 x 200 picture, without a window."));
    const QCommandLineOption help_option(QStringList{QStringLiteral("h"), QStringLiteral("help")},
                                         QStringLiteral("Show this help and exit."));
    parser.addOption(help_option);
    parser.addPositionalArgument(QStringLiteral("PICTURE"),
                                 QStringLiteral("The source picture (PNG, BMP, ...)."));

    const QCommandLineOption seed(
        QStringLiteral("seed"),
        QStringLiteral("Seed of the starting potentials, 0 to 18446744073709551615 "
                       "(default: from the time of day)."),
        QStringLiteral("S"));
    const QCommandLineOption cycles(
        QStringLiteral("cycles"),
        QStringLiteral("Run N relaxation sweeps (default: %1).").arg(default_cycles),
        QStringLiteral("N"));
    const QCommandLineOption until(
        QStringLiteral("until"),
        QStringLiteral("Instead of --cycles, sweep until the largest change of any cell in "
                       "one sweep is below EPS (a number above 0)."),
        QStringLiteral("EPS"));
    const QCommandLineOption max_cycles(
        QStringLiteral("max-cycles"),
        QStringLiteral("With --until, stop after N sweeps at most (default: %1).")
            .arg(default_max_cycles),
        QStringLiteral("N"));
    const QCommandLineOption export_file(
        QStringLiteral("export"),
        QStringLiteral("Write the cross-section export (41 lines: offset, TAB, potential of "
                       "rows 120 up to 80 of column 100) to FILE."),
        QStringLiteral("FILE"));
    const QCommandLineOption grid_file(
        QStringLiteral("grid"),
        QStringLiteral("Write every cell as CSV to FILE: x,y,potential,field_strength, "
                       "x outer, y inner."),
        QStringLiteral("FILE"));
    const QCommandLineOption voltage_map(QStringLiteral("voltage-map"),
                                         QStringLiteral("Write the voltage map to FILE."),
                                         QStringLiteral("FILE"));
    const QCommandLineOption field_map(
        QStringLiteral("field-map"),
        QStringLiteral("Write the field-strength map to FILE (white when the field is flat)."),
        QStringLiteral("FILE"));
    const QCommandLineOption equipotentials(QStringLiteral("equipotentials"),
                                            QStringLiteral("Write the equipotential map to FILE."),
                                            QStringLiteral("FILE"));
    const QCommandLineOption number(
        QStringLiteral("number"),
        QStringLiteral("Number of equipotential levels, read as the window reads its box "
                       "(default: 10)."),
        QStringLiteral("TEXT"), QStringLiteral("10"));
    const QCommandLineOption bandwidth(
        QStringLiteral("bandwidth"),
        QStringLiteral("Width of the equipotential bands, read as the window reads its box "
                       "(default: 10)."),
        QStringLiteral("TEXT"), QStringLiteral("10"));
    const QCommandLineOption cross_section_plot(
        QStringLiteral("cross-section-plot"),
        QStringLiteral("Write the cross-section plot (215 x 111) to FILE."),
        QStringLiteral("FILE"));
    parser.addOptions({seed, cycles, until, max_cycles, export_file, grid_file, voltage_map,
                       field_map, equipotentials, number, bandwidth, cross_section_plot});

    if (!parser.parse(arguments)) return usage_error(parser.errorText());
    if (parser.isSet(help_option)) {
        parsed_command_line result;
        result.what = parsed_command_line::action::help;
        // The usage line names the program, not the path it was started by.
        result.text = parser.helpText() + help_tail;
        if (!arguments.isEmpty())
            result.text.replace(QStringLiteral("Usage: ") + arguments.front(),
                                QStringLiteral("Usage: ") +
                                    QFileInfo(arguments.front()).fileName());
        return result;
    }

    batch_options o;
    const QStringList pictures = parser.positionalArguments();
    if (pictures.size() != 1)
        return usage_error(pictures.isEmpty()
                               ? QStringLiteral("No picture given.")
                               : QStringLiteral("Give one picture, not %1.").arg(pictures.size()));
    o.picture = pictures.front();

    const auto bad_value = [](const QCommandLineOption& option, const QString& value,
                              const QString& expected) {
        return usage_error(QStringLiteral("Bad value \"%1\" for --%2: %3.")
                               .arg(value, option.names().constLast(), expected));
    };
    if (parser.isSet(seed)) {
        o.seed = whole_number(parser.value(seed));
        if (!o.seed)
            return bad_value(seed, parser.value(seed),
                             QStringLiteral("a whole number from 0 to 18446744073709551615"));
    }
    if (parser.isSet(cycles)) {
        if (parser.isSet(until))
            return usage_error(QStringLiteral("Give --cycles or --until, not both."));
        const auto n = whole_number(parser.value(cycles));
        if (!n) return bad_value(cycles, parser.value(cycles), QStringLiteral("a whole number"));
        o.cycles = *n;
    }
    if (parser.isSet(until)) {
        o.until = positive_number(parser.value(until));
        if (!o.until)
            return bad_value(until, parser.value(until),
                             QStringLiteral("a number above 0, such as 1e-6"));
    }
    if (parser.isSet(max_cycles)) {
        if (!parser.isSet(until)) return usage_error(QStringLiteral("--max-cycles needs --until."));
        const auto n = whole_number(parser.value(max_cycles));
        if (!n)
            return bad_value(max_cycles, parser.value(max_cycles),
                             QStringLiteral("a whole number"));
        o.max_cycles = *n;
    }
    if ((parser.isSet(number) || parser.isSet(bandwidth)) && !parser.isSet(equipotentials))
        return usage_error(QStringLiteral("--number and --bandwidth need --equipotentials."));
    o.number = text_number(parser.value(number));
    o.bandwidth = text_number(parser.value(bandwidth));

    const std::vector<std::pair<const QCommandLineOption*, QString*>> outputs{
        {&export_file, &o.export_file},
        {&grid_file, &o.grid_file},
        {&voltage_map, &o.voltage_map_file},
        {&field_map, &o.field_map_file},
        {&equipotentials, &o.equipotentials_file},
        {&cross_section_plot, &o.cross_section_plot_file}};
    QStringList targets;
    for (const auto& [option, path] : outputs) {
        if (!parser.isSet(*option)) continue;
        *path = parser.value(*option);
        if (path->isEmpty())
            return usage_error(
                QStringLiteral("Empty file name for --%1.").arg(option->names().constLast()));
        // Two outputs into one file would leave only the one written last.
        const QString target = QFileInfo(*path).absoluteFilePath();
        if (targets.contains(target))
            return usage_error(QStringLiteral("\"%1\" is given for two outputs.").arg(*path));
        targets.append(target);
    }
    parsed_command_line result;
    result.what = parsed_command_line::action::run;
    result.options = std::move(o);
    return result;
}

} // namespace marovin
