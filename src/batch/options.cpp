#include "batch/options.hpp"

#include "batch/jobs.hpp"
#include "batch/outputs.hpp"
#include "files/paths.hpp"
#include "numbers/numbers.hpp"

#include <QCommandLineParser>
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
is written whole or not at all; when one cannot be written, none is. A device or
a pipe (/dev/stdout) is written to, never replaced. Maps are PNG pictures whatever
their names end in.

On stdout a closing summary: the sweeps done, the largest change of any cell in the
last sweep, the time the sweeps took and the seed, which repeats the run with --seed.

Exit status:
  0  success
  1  the picture cannot be read, or an output or the summary cannot be written
  2  bad usage: an unknown option, a bad value, a missing picture, or one file
     for two outputs or for an output and the picture
  3  --until: the bound was not met within --max-cycles (the files are written)
  130  stopped by Ctrl+C (SIGINT) or SIGTERM; no file was changed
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

double text_box_number(const QString& text)
{
    const QByteArray utf8 = text.toUtf8();
    return text_number(std::string_view(utf8.constData(), std::size_t(utf8.size())));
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
    const QCommandLineOption version_option(QStringLiteral("version"),
                                            QStringLiteral("Show the version and exit."));
    parser.addOption(version_option);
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
    parser.addOptions({seed, cycles, until, max_cycles});
    std::vector<QCommandLineOption> outputs;
    for (const batch_output& output : batch_outputs()) {
        outputs.emplace_back(QString::fromLatin1(output.option), QString::fromUtf8(output.help),
                             QStringLiteral("FILE"));
        parser.addOption(outputs.back());
    }
    parser.addOptions({number, bandwidth});

    if (!parser.parse(arguments)) return usage_error(parser.errorText());
    if (parser.isSet(help_option)) {
        parsed_command_line result;
        result.what = parsed_command_line::action::help;
        // The usage line names the program. Qt puts in the running executable's name, or a
        // placeholder without an application object, neither of which belongs to the run.
        const QString help = parser.helpText();
        const qsizetype options_at = help.indexOf(QLatin1String(" [options]"));
        result.text =
            (options_at < 0 ? help
                            : QStringLiteral("Usage: marovin-batch") + help.mid(options_at)) +
            help_tail + jobs_help_text();
        return result;
    }

    if (parser.isSet(version_option)) {
        parsed_command_line result;
        result.what = parsed_command_line::action::version;
        result.text = QStringLiteral("marovin-batch %1\n").arg(QStringLiteral(MAROVIN_VERSION));
        return result;
    }

    batch_options o;
    const QStringList pictures = parser.positionalArguments();
    if (pictures.size() != 1)
        return usage_error(pictures.isEmpty()
                               ? QStringLiteral("No picture given.")
                               : QStringLiteral("Give one picture, not %1.").arg(pictures.size()));
    o.picture = native_path(pictures.front());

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
    if ((parser.isSet(number) || parser.isSet(bandwidth)) &&
        !parser.isSet(QStringLiteral("equipotentials")))
        return usage_error(QStringLiteral("--number and --bandwidth need --equipotentials."));
    o.number = text_box_number(parser.value(number));
    o.bandwidth = text_box_number(parser.value(bandwidth));

    // Two outputs into one file, or into the picture, are refused when the run starts,
    // where the files are looked at.
    for (std::size_t n = 0; n < outputs.size(); ++n) {
        if (!parser.isSet(outputs[n])) continue;
        const QString file = parser.value(outputs[n]);
        if (file.isEmpty())
            return usage_error(QStringLiteral("Empty file name for --%1.")
                                   .arg(QLatin1String(batch_outputs()[n].option)));
        o.outputs.push_back({&batch_outputs()[n], native_path(file)});
    }
    parsed_command_line result;
    result.what = parsed_command_line::action::run;
    result.options = std::move(o);
    return result;
}

} // namespace marovin
