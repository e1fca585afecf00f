// SPDX-License-Identifier: MIT
#include "batch/options.hpp"

#include "batch/jobs.hpp"
#include "batch/outputs.hpp"
#include "display/text_number.hpp"
#include "files/paths.hpp"
#include "numbers/numbers.hpp"
#include "physics/units.hpp"

#include <QCommandLineParser>
#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <limits>
#include <string>
#include <string_view>
#include <utility>
#include <thread>
#include <vector>

namespace marovin {

namespace {

// Qt's generated option list is followed by this text and then by jobs_help_text() when help is
// asked for. It is shown only with -h or --help and checks nothing, so changing the behaviour it
// describes (colours, exit statuses, units, overflow limits) means changing this text to match.
const QString help_tail = QStringLiteral(R"(
Loads PICTURE as the source picture (pure red: electrodes at +1..+255, pure blue:
-1..-255, white: free space, any other colour: grounded), gives the free cells random
starting potentials from the seed, relaxes, and writes the requested files. Each file
is written whole or not at all; when one cannot be written, none is. A device or
a pipe (/dev/stdout) is written to, never replaced. Maps are PNG pictures whatever
their names end in.

On stdout a closing summary: the sweeps done, the largest change of any cell in the
last sweep, the time the sweeps took and the seed, which repeats the run with --seed.
With --until also the residual (the largest difference of a free cell from the
weighted mean of its neighbours), the error bound (at most gain x residual, where gain
depends only on the electrodes' layout: a rigorous bound on every cell's distance from
the converged solution) and the estimated error (the last change x rho / (1 - rho), rho
the measured contraction per sweep: an estimate, not a bound). With --solve instead of
the sweeps: the solver, its iterations, residual and estimated error, and whether the
tolerance was met.

With --size native the grid has the picture's width and height (the border ring and
electrodes follow it). Qt refuses to decode pictures that need more than its image
allocation limit (QImageReader's, 128 MB by default in Qt 6.4: about 33 million pixels
at 4 bytes each, such as 5792 x 5792); set the environment variable QT_IMAGEIO_MAXALLOC
to a number of megabytes to raise it (0 lifts the limit), e.g.
QT_IMAGEIO_MAXALLOC=1024 marovin-batch --size native --solve big.png.

Physical results (--conductors, --capacitance, --field-lines, --summary) are made
from the potentials the run ends with: charges of potentials that have not
converged are not the answer, and the summary's charge checks (total charge,
Gauss charge against field energy) show how far off they are. The capacitance
matrix is always solved to convergence on its own. Charges are given in units of
eps0 times a colour step per metre of length, capacitances per metre of length in
units of eps0 (a pure number); with --volt-scale and --cell-size the files also give
V, V/m and C/m, and capacitances always also in pF/m. With --axisymmetric the picture
is the section of a body of revolution and they are whole, not per metre: charges in
eps0 V m and C, capacitances in eps0 m and pF (a cell is --cell-size, or 1 m).

Exit status:
  0  success
  1  the picture cannot be read, or an output or the summary cannot be written
  2  bad usage: an unknown option, a bad value, a missing picture, or one file
     for two outputs or for an output and the picture
  3  --until: the bound was not met within --max-cycles; --solve: the solver did
     not reach the tolerance (the files are written either way)
  130  stopped by Ctrl+C (SIGINT) or SIGTERM; no file was changed
)");

// Takes the strict parse of decimal_number, so empty, partly numeric and non-finite text is
// already refused, and then refuses zero and negatives. The test is written as !(value > 0) rather
// than value <= 0, so a comparison that is false for any reason also refuses. For example, "0" and
// "-1" give nullopt, and "1e-6" gives 1e-6.
std::optional<double> positive_number(const QString& text)
{
    const std::optional<double> value = decimal_number(text);
    if (!value || !(*value > 0)) return std::nullopt;
    return value;
}

// "#RRGGBB=EPS": a colour that is not white, pure red or pure blue, and a finite
// permittivity of at least 1.
std::optional<dielectric> dielectric_value(const QString& text, QString* reason)
{
    // number_needed is true, so a bare "#00FF00" with no "=" is refused here, along with white,
    // pure red and pure blue. The reason text is then filled in by material_colour_value.
    const std::optional<material_colour> m = material_colour_value(
        text, QStringLiteral("permittivity"), true, QStringLiteral("#00FF00=4.5"), reason);
    if (!m) return std::nullopt;
    // Dereferencing number is valid here: with number_needed true, material_colour_value returns a
    // value only when an "=" was found, and then number holds everything after it. That text may
    // be empty, which decimal_number refuses.
    const std::optional<double> epsilon = decimal_number(*m->number);
    // The lower limit is written as !(epsilon >= 1) so that anything not at least 1 is refused.
    // For example, "#00FF00=0.5" fails and "#00FF00=4.5" passes. Anything above max_permittivity
    // fails too, and its value is printed in the message.
    if (!epsilon || !(*epsilon >= 1) || *epsilon > max_permittivity) {
        *reason = QStringLiteral("the permittivity must be a number of at least 1 and at most "
                                 "%1 (the largest contrast the solver carries)")
                      .arg(QString::fromStdString(shortest_text(max_permittivity)));
        return std::nullopt;
    }
    return dielectric{m->colour, *epsilon};
}

// Every refusal in this file ends up here: the result carries only the usage_error action and the
// reason, and all its other fields keep their defaults.
parsed_command_line usage_error(const QString& reason)
{
    parsed_command_line result;
    result.what = parsed_command_line::action::usage_error;
    result.text = reason;
    return result;
}

// An option as typed: "-j", "--line".
QString option_text(const QString& name)
{
    // Single-letter names get one dash and all others get two: "j" becomes "-j" and "line" becomes
    // "--line". This matches how the options are typed.
    return (name.size() == 1 ? QStringLiteral("-") : QStringLiteral("--")) + name;
}

// "--jobs MANIFEST [-j N] [--line K]" and nothing else.
parsed_command_line jobs_command_line(const QCommandLineParser& parser,
                                      const QCommandLineOption& jobs_option,
                                      const QCommandLineOption& parallel_option,
                                      const QCommandLineOption& line_option)
{
    // optionNames() lists the names of the options actually found on the command line. Each of
    // these three options has a single name, so its first name is the only one that can appear.
    // Any other name means an option of a single run was mixed in.
    const QStringList taken{jobs_option.names().constFirst(), parallel_option.names().constFirst(),
                            line_option.names().constFirst()};
    for (const QString& name : parser.optionNames())
        if (!taken.contains(name))
            // An option of one run given beside --jobs (--export out.txt --jobs m): say
            // where it belongs rather than only that it does not belong here.
            return usage_error(QStringLiteral("%1 is an option of one run, and --jobs runs the "
                                              "manifest's lines: put %1 on those lines (each "
                                              "holds a picture and its options), or leave out "
                                              "--jobs for a single run. Beside --jobs only -j N "
                                              "and --line K are taken.")
                                   .arg(option_text(name)));
    // The picture belongs on the manifest lines, so any positional argument beside --jobs is
    // refused. The first one is quoted in the message.
    if (!parser.positionalArguments().isEmpty())
        return usage_error(QStringLiteral("With --jobs give only -j N and --line K, not \"%1\"; "
                                          "each run's picture and options go in the manifest.")
                               .arg(parser.positionalArguments().constFirst()));
    // parser.value() would quietly take the last of repeated values, so giving any of the three
    // options twice is refused instead. For example, "-j 2 -j 4" is refused.
    for (const QCommandLineOption* option : {&jobs_option, &parallel_option, &line_option})
        if (parser.values(*option).size() > 1)
            return usage_error(QStringLiteral("%1 is given twice.")
                                   .arg(option_text(option->names().constFirst())));

    parsed_command_line result;
    result.what = parsed_command_line::action::jobs;
    jobs_options& options = result.jobs;
    // An explicitly empty manifest, as in --jobs "", is refused before native_path is called.
    const QString manifest = parser.value(jobs_option);
    if (manifest.isEmpty()) return usage_error(QStringLiteral("No manifest given."));
    options.manifest = native_path(manifest);
    // hardware_concurrency() returns 0 when the count is unknown, so the default falls back to one
    // run at a time. Otherwise it is one run per processor.
    const unsigned processors = std::thread::hardware_concurrency();
    options.parallel = processors == 0 ? 1 : processors;
    if (parser.isSet(parallel_option)) {
        const QString value = parser.value(parallel_option);
        const auto n = whole_number(value);
        // whole_number accepts no sign, so "-1" fails as well as "0". The accepted range is 1 to
        // 4096, so the cast to unsigned cannot truncate.
        if (!n || *n == 0 || *n > 4096)
            return usage_error(
                QStringLiteral("Bad value \"%1\" for -j: a whole number from 1 to 4096.").arg(value));
        options.parallel = unsigned(*n);
    }
    if (parser.isSet(line_option)) {
        const QString value = parser.value(line_option);
        const auto k = whole_number(value);
        if (!k || *k == 0)
            return usage_error(
                QStringLiteral("Bad value \"%1\" for --line: a line number from 1.").arg(value));
        options.line = *k;
    }
    return result;
}

} // namespace

// Converts to UTF-8 and reads with from_chars, which uses no locale: the point is always ".", and
// no leading whitespace or "+" is taken. The whole string must be consumed, so "2.5x" fails at the
// "x". Text beyond double's range reports an error, and "inf" or "nan" parse but are rejected by
// the isfinite test.
std::optional<double> decimal_number(const QString& text)
{
    const std::string s = text.toStdString();
    double value = 0;
    const auto [end, error] = std::from_chars(s.data(), s.data() + s.size(), value);
    if (s.empty() || error != std::errc{} || end != s.data() + s.size() || !std::isfinite(value))
        return std::nullopt;
    return value;
}

// Splits at the first "=": the part before it must be a colour #RRGGBB, and the part after it is
// kept as unparsed text for the caller to read. With number_needed false, a bare colour is
// accepted and number stays empty. On any refusal, *reason gets a phrase that callers put after
// "Bad value ... :".
std::optional<material_colour> material_colour_value(const QString& text, const QString& number_name,
                                                     bool number_needed, const QString& example,
                                                     QString* reason)
{
    const qsizetype equals = text.indexOf(QLatin1Char('='));
    // When there is no "=", the whole text is taken as the colour.
    const std::optional<std::int32_t> colour = colour_of(equals < 0 ? text : text.left(equals));
    if (!colour || (number_needed && equals < 0)) {
        *reason = QStringLiteral("a colour #RRGGBB, %1\"=\" and a %2, such as %3")
                      .arg(number_needed ? QString() : QStringLiteral("optionally "), number_name,
                           example);
        return std::nullopt;
    }
    // Colours that the picture already gives a meaning are refused, so a material cannot take over
    // white, pure red or pure blue. For example, "#FF0000=3" is refused as an electrode, and
    // "#102030=3" passes.
    switch (meaning_of(*colour)) {
    case colour_meaning::free_space:
        *reason = QStringLiteral("white is free space already");
        return std::nullopt;
    case colour_meaning::electrode:
        *reason = QStringLiteral("pure red and pure blue are electrodes already");
        return std::nullopt;
    case colour_meaning::none:
        break;
    }
    material_colour m{*colour, std::nullopt};
    // Everything after the first "=" is kept, including any further "=". Such text later fails
    // decimal_number.
    if (equals >= 0) m.number = text.mid(equals + 1);
    return m;
}

// Reads an unsigned 64-bit number with the same whole-string rule as decimal_number. A value past
// 18446744073709551615 makes from_chars report out of range and gives nullopt, and so does any
// sign or space.
std::optional<std::uint64_t> whole_number(const QString& text)
{
    const std::string s = text.toStdString();
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(s.data(), s.data() + s.size(), value);
    if (s.empty() || error != std::errc{} || end != s.data() + s.size()) return std::nullopt;
    return value;
}

// Takes exactly seven characters: "#" and six hexadecimal digits, in either case. A character
// outside Latin-1 becomes 0 through toLatin1 and fails the digit test.
std::optional<std::int32_t> colour_of(const QString& text)
{
    bool hex = text.size() == 7 && text.startsWith(QLatin1Char('#'));
    for (qsizetype i = 1; hex && i < text.size(); ++i)
        hex = std::isxdigit(static_cast<unsigned char>(text[i].toLatin1())) != 0;
    if (!hex) return std::nullopt;
    const unsigned rgb = text.mid(1).toUInt(nullptr, 16);
    // The colour is packed with red in the low byte, the reverse of the text's order. For example,
    // "#0000FF" gives r 0, g 0, b 255, which packs to 255 * 65536 = 16711680, and "#FF0000" packs
    // to 255.
    const int r = int(rgb >> 16), g = int((rgb >> 8) & 255), b = int(rgb & 255);
    return std::int32_t(r + 256 * g + 65536 * b);
}

colour_meaning meaning_of(std::int32_t colour)
{
    // Unpacks in the same low-byte-red order as colour_of. Case-insensitive spellings of one
    // colour therefore pack to the same value, which the duplicate checks rely on.
    const int r = colour & 255, g = (colour >> 8) & 255, b = (colour >> 16) & 255;
    if (r == 255 && g == 255 && b == 255) return colour_meaning::free_space;
    // Pure red means any red level from 1 to 255 with no green or blue, and likewise for blue.
    // This matches the help's electrodes from +1..+255 and -1..-255. For example, #800000 is an
    // electrode, while black (#000000) and any other mixture give none.
    if ((r > 0 && g == 0 && b == 0) || (r == 0 && g == 0 && b > 0)) return colour_meaning::electrode;
    return colour_meaning::none;
}

// First declares every option, then parses. Help wins over version, version wins over --jobs, and
// --jobs wins over a single run. For a single run, each option is checked in turn and the first
// refusal is returned, so the order of the checks below decides which message is seen. Checks
// between options rely on earlier ones, such as --tolerance reading o.solve and --loss-tangent
// reading the dielectrics.
parsed_command_line parse_command_line(const QStringList& arguments)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Relaxes the potential of a two-dimensional electrostatics problem\n"
                       "drawn as a 200 x 200 picture, without a window."));
    // Help and version are declared as ordinary options, so their handling below is explicit.
    const QCommandLineOption help_option(QStringList{QStringLiteral("h"), QStringLiteral("help")},
                                         QStringLiteral("Show this help and exit."));
    parser.addOption(help_option);
    const QCommandLineOption version_option(QStringLiteral("version"),
                                            QStringLiteral("Show the version and exit."));
    parser.addOption(version_option);
    parser.addPositionalArgument(QStringLiteral("PICTURE"),
                                 QStringLiteral("The source picture (PNG, BMP, ...)."));

    // Declaring a value name makes these options take a value, so "--seed" with nothing after it
    // fails parser.parse().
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
        QStringLiteral("Instead of --cycles, sweep until every cell is within EPS (a number "
                       "above 0) of the converged solution, by a rigorous bound from the "
                       "residual checked now and then (it costs about two sweeps)."),
        QStringLiteral("EPS"));
    const QCommandLineOption max_cycles(
        QStringLiteral("max-cycles"),
        QStringLiteral("With --until, stop after N sweeps at most (default: %1).")
            .arg(default_max_cycles),
        QStringLiteral("N"));
    // Because --number and --bandwidth have default values, parser.value() returns "10" when they
    // are not given. That lets the two reads below run unconditionally, while isSet still tells
    // whether the option was typed.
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
    const QCommandLineOption solve(
        QStringLiteral("solve"),
        QStringLiteral("Instead of sweeps, the converged solution by the multigrid solver "
                       "(from the same seeded starting potentials)."));
    const QCommandLineOption tolerance(
        QStringLiteral("tolerance"),
        QStringLiteral("With --solve, the residual and estimated error to reach, relative to "
                       "the largest electrode potential (default: %1).")
            .arg(QStringLiteral("1e-12")),
        QStringLiteral("REL"));
    const QCommandLineOption threads(
        QStringLiteral("threads"),
        QStringLiteral("The threads each converged solve (--solve, the capacitance matrix, "
                       "the line parameters) runs on, 1 to 4096 (default: the number of "
                       "processors; 1 on a line of --jobs). The results are the same, bit "
                       "for bit, for any number."),
        QStringLiteral("N"));
    const QCommandLineOption size(
        QStringLiteral("size"),
        QStringLiteral("The grid: 200 (the window's 200 x 200, the default) or native (the "
                       "picture's width x height; no --export or --cross-section-plot)."),
        QStringLiteral("SIZE"));
    // The help lists options in the order they are added: the run options, then the outputs, then
    // the rest.
    parser.addOptions({seed, cycles, until, max_cycles, solve, tolerance, threads, size});
    // Entry n of this vector matches batch_outputs()[n]. The output loop at the end relies on that
    // index to pair each parsed option with its output.
    std::vector<QCommandLineOption> outputs;
    for (const batch_output& output : batch_outputs()) {
        outputs.emplace_back(QString::fromLatin1(output.option), QString::fromUtf8(output.help),
                             QStringLiteral("FILE"));
        parser.addOption(outputs.back());
    }
    parser.addOptions({number, bandwidth});
    const QCommandLineOption cell_size(
        QStringLiteral("cell-size"),
        QStringLiteral("The size of one cell, a length such as 0.1mm, 2um or 1e-3 (metres); "
                       "adds fields in V/m to --grid."),
        QStringLiteral("LENGTH"));
    const QCommandLineOption volt_scale(
        QStringLiteral("volt-scale"),
        QStringLiteral("Volts per colour step (default: 1); adds potentials in V to --grid "
                       "and scales the charges in C/m."),
        QStringLiteral("S"));
    const QCommandLineOption map_scale(
        QStringLiteral("map-scale"),
        QStringLiteral("Enlarge every map K times, each cell a K x K block (1 to %1, "
                       "default: 1).")
            .arg(max_map_scale),
        QStringLiteral("K"));
    const QCommandLineOption dielectric_option(
        QStringLiteral("dielectric"),
        QStringLiteral("Cells of exactly the colour #RRGGBB are free cells of relative "
                       "permittivity EPS (a number of at least 1); not white, pure red or "
                       "pure blue. Repeatable."),
        QStringLiteral("COLOUR=EPS"));
    const QCommandLineOption edge_option(
        QStringLiteral("edge"),
        QStringLiteral("What lies beyond the picture's sides: grounded (the default: the "
                       "outermost cells are an electrode at 0), mirror (a plane of symmetry "
                       "along the outer face of the outermost cells, which are free: the "
                       "picture is one half of a symmetric problem), open (unbounded space "
                       "with no other conductor), for every side, or per side such as "
                       "left=mirror,top=open (sides not named stay grounded)."),
        QStringLiteral("SIDES"));
    const QCommandLineOption floating_option(
        QStringLiteral("floating"),
        QStringLiteral("Every 4-connected region of exactly the colour #RRGGBB is a conductor "
                       "of unknown potential and total charge Q (default 0; Q / eps0 in the "
                       "potential's units, as charge_eps0_V of --conductors; with "
                       "--axisymmetric times metres, as charge_eps0_V_m); not white, pure "
                       "red or pure blue. Repeatable."),
        QStringLiteral("COLOUR[=Q]"));
    parser.addOptions({cell_size, volt_scale, map_scale, dielectric_option, edge_option,
                       floating_option});
    // Transmission lines. ------------------------------------------------------------
    const QCommandLineOption refine_option(
        QStringLiteral("refine"),
        QStringLiteral("With --line-parameters, solve the lines, and with --axisymmetric the "
                       "capacitance matrix (--capacitance, the summary), on the picture refined "
                       "K times (1 to %1): every pixel a full square of K x K cells, a painted "
                       "conductor's surface on its pixels' outer edges (with --axisymmetric "
                       "the staircase's corners cut, following a circle painted at its radius).")
            .arg(max_refine),
        QStringLiteral("K"));
    const QCommandLineOption extrapolate_option(
        QStringLiteral("extrapolate"),
        QStringLiteral("With --line-parameters or --axisymmetric, solve at K, 2K and 4K (K "
                       "from --refine, else 1), measure the order of convergence and "
                       "extrapolate, with an error estimate."));
    const QCommandLineOption loss_tangent_option(
        QStringLiteral("loss-tangent"),
        QStringLiteral("With --line-parameters and --frequency, the dielectric colour #RRGGBB "
                       "(one given to --dielectric) has the loss tangent TAN (a number of at "
                       "least 0): adds G and the attenuation. Repeatable."),
        QStringLiteral("COLOUR=TAN"));
    const QCommandLineOption frequency_option(
        QStringLiteral("frequency"),
        QStringLiteral("The frequency of the dielectric losses, such as 2.4GHz, 100 MHz or "
                       "1e9 (Hz); needs --loss-tangent."),
        QStringLiteral("F"));
    parser.addOptions({refine_option, extrapolate_option, loss_tangent_option, frequency_option});
    // ---- Bodies of revolution ----
    const QCommandLineOption axisymmetric_option(
        QStringLiteral("axisymmetric"),
        QStringLiteral("The picture is the section (r, z) of a body of revolution: the axis "
                       "is the left face of column 0 (x is r, the centre of column x at "
                       "r = x + 0.5 cells; y is z). --edge sets the other three sides (open: "
                       "potential 0 at infinity). Charges in C, capacitances in eps0 m and pF "
                       "(a cell is --cell-size, or 1 m), the field of --grid as er, ez. Not "
                       "with --export or --cross-section-plot."));
    parser.addOption(axisymmetric_option);

    // ---- Many runs (batch/jobs.hpp) ----
    const QCommandLineOption jobs_option(
        QStringLiteral("jobs"),
        QStringLiteral("Run the lines of MANIFEST, each a picture and its options (see Many "
                       "runs below); beside it only -j and --line."),
        QStringLiteral("MANIFEST"));
    const QCommandLineOption parallel_option(
        QStringLiteral("j"),
        QStringLiteral("With --jobs, N runs at once (1 to 4096; default: the number of "
                       "processors)."),
        QStringLiteral("N"));
    const QCommandLineOption line_option(
        QStringLiteral("line"),
        QStringLiteral("With --jobs, only line K of the manifest (from 1)."), QStringLiteral("K"));
    parser.addOptions({jobs_option, parallel_option, line_option});

    // Unknown options and options missing their value make parse() return false, and Qt's own
    // error text becomes the reason.
    if (!parser.parse(arguments)) return usage_error(parser.errorText());
    // Help is answered before any other check, so a command line that is otherwise wrong still
    // shows help.
    if (parser.isSet(help_option)) {
        parsed_command_line result;
        result.what = parsed_command_line::action::help;
        // The usage line names the program. Qt puts in the running executable's name, or a
        // placeholder without an application object, neither of which belongs to the run.
        const QString help = parser.helpText();
        // Only the usage line's beginning is replaced. For example, "Usage: ./a [options] PICTURE"
        // becomes "Usage: marovin-batch [options] PICTURE", and if " [options]" is not found, Qt's
        // text is kept whole.
        const qsizetype options_at = help.indexOf(QLatin1String(" [options]"));
        result.text =
            (options_at < 0 ? help
                            : QStringLiteral("Usage: marovin-batch") + help.mid(options_at)) +
            help_tail + jobs_help_text();
        return result;
    }

    // Checked after help, so --help --version shows the help.
    if (parser.isSet(version_option)) {
        parsed_command_line result;
        result.what = parsed_command_line::action::version;
        result.text = QStringLiteral("marovin-batch %1\n").arg(QStringLiteral(MAROVIN_VERSION));
        return result;
    }

    // --jobs is handed over before the picture is looked for, because its pictures come from the
    // manifest.
    if (parser.isSet(jobs_option))
        return jobs_command_line(parser, jobs_option, parallel_option, line_option);
    // -j and --line mean nothing outside --jobs, so they are refused here rather than ignored.
    for (const QCommandLineOption* option : {&parallel_option, &line_option})
        if (parser.isSet(*option))
            return usage_error(QStringLiteral("%1 goes with --jobs MANIFEST.")
                                   .arg(option_text(option->names().constFirst())));

    batch_options o;
    const QStringList pictures = parser.positionalArguments();
    // Exactly one picture is required. The message says whether there were none or how many were
    // given.
    if (pictures.size() != 1)
        return usage_error(pictures.isEmpty()
                               ? QStringLiteral("No picture given.")
                               : QStringLiteral("Give one picture, not %1.").arg(pictures.size()));
    o.picture = native_path(pictures.front());

    // Builds "Bad value "V" for --NAME: REASON." from the option's last name. Reasons that already
    // end in "." lose it, so a whole-sentence error from physics does not end in "..".
    const auto bad_value = [](const QCommandLineOption& option, const QString& value,
                              QString expected) {
        // Some reasons are whole sentences already.
        if (expected.endsWith(QLatin1Char('.'))) expected.chop(1);
        return usage_error(QStringLiteral("Bad value \"%1\" for --%2: %3.")
                               .arg(value, option.names().constLast(), expected));
    };
    // Any 64-bit value, 0 included, is a valid seed. When --seed is absent, o.seed stays empty.
    if (parser.isSet(seed)) {
        o.seed = whole_number(parser.value(seed));
        if (!o.seed)
            return bad_value(seed, parser.value(seed),
                             QStringLiteral("a whole number from 0 to 18446744073709551615"));
    }
    // This check alone covers both orders in which --cycles and --until can be typed, since it
    // fires whenever both are set. Zero sweeps are accepted.
    if (parser.isSet(cycles)) {
        if (parser.isSet(until))
            return usage_error(QStringLiteral("Give --cycles or --until, not both."));
        const auto n = whole_number(parser.value(cycles));
        if (!n) return bad_value(cycles, parser.value(cycles), QStringLiteral("a whole number"));
        o.cycles = *n;
    }
    if (parser.isSet(until)) {
        // The bound must be above 0: "0" and "-1e-6" are refused by positive_number.
        o.until = positive_number(parser.value(until));
        if (!o.until)
            return bad_value(until, parser.value(until),
                             QStringLiteral("a number above 0, such as 1e-6"));
    }
    // --max-cycles without --until is refused rather than ignored. Its value may be 0.
    if (parser.isSet(max_cycles)) {
        if (!parser.isSet(until)) return usage_error(QStringLiteral("--max-cycles needs --until."));
        const auto n = whole_number(parser.value(max_cycles));
        if (!n)
            return bad_value(max_cycles, parser.value(max_cycles),
                             QStringLiteral("a whole number"));
        o.max_cycles = *n;
    }
    // --solve replaces the sweeps, so either sweep option beside it is refused.
    if (parser.isSet(solve)) {
        if (parser.isSet(cycles) || parser.isSet(until))
            return usage_error(
                QStringLiteral("Give --solve or sweeps (--cycles, --until), not both."));
        o.solve = true;
    }
    if (parser.isSet(tolerance)) {
        // This relies on o.solve having been set just above, so this block must stay after the
        // --solve check.
        if (!o.solve) return usage_error(QStringLiteral("--tolerance needs --solve."));
        const auto t = positive_number(parser.value(tolerance));
        if (!t)
            return bad_value(tolerance, parser.value(tolerance),
                             QStringLiteral("a number above 0, such as 1e-10"));
        o.tolerance = *t;
    }
    if (parser.isSet(threads)) {
        const auto n = whole_number(parser.value(threads));
        // The range is 1 to max_threads. Refusing 0 is what lets solve_threads() treat a positive
        // threads value as given and 0 as not given.
        if (!n || *n == 0 || *n > max_threads)
            return bad_value(threads, parser.value(threads),
                             QStringLiteral("a whole number from 1 to %1").arg(max_threads));
        o.threads = int(*n);
    }
    if (parser.isSet(size)) {
        const QString value = parser.value(size);
        // Only the exact texts "native" and "200" are taken. "200" leaves native_size at its
        // default.
        if (value == QLatin1String("native"))
            o.native_size = true;
        else if (value != QLatin1String("200"))
            return bad_value(size, value, QStringLiteral("200 or native"));
    }
    // "equipotentials" is the name of an output from batch_outputs(), looked up by name. isSet is
    // true only when --number or --bandwidth was typed, despite their default values.
    if ((parser.isSet(number) || parser.isSet(bandwidth)) &&
        !parser.isSet(QStringLiteral("equipotentials")))
        return usage_error(QStringLiteral("--number and --bandwidth need --equipotentials."));
    // When the options were not typed, these read their default "10", the same text the window's
    // box starts from according to the help.
    o.number = text_number(parser.value(number));
    o.bandwidth = text_number(parser.value(bandwidth));

    if (parser.isSet(cell_size)) {
        // The QByteArray is held in a named variable so that the string_view given to parse_length
        // points into live bytes. The parser's error text becomes the reason.
        const QByteArray text = parser.value(cell_size).toUtf8();
        const physics::quantity q =
            physics::parse_length(std::string_view(text.constData(), std::size_t(text.size())));
        if (!q.ok())
            return bad_value(cell_size, parser.value(cell_size), QString::fromStdString(q.error));
        o.cell_size = q.value;
    }
    // --volt-scale is read the same way as --cell-size, through parse_volt_scale.
    if (parser.isSet(volt_scale)) {
        const QByteArray text = parser.value(volt_scale).toUtf8();
        const physics::quantity q = physics::parse_volt_scale(
            std::string_view(text.constData(), std::size_t(text.size())));
        if (!q.ok())
            return bad_value(volt_scale, parser.value(volt_scale),
                             QString::fromStdString(q.error));
        o.volt_scale = q.value;
    }
    // Outputs in volts multiply potentials, fields and charges by the volt scale and divide
    // fields by the cell size: refuse what would overflow to infinity in them.
    const double largest = std::numeric_limits<double>::max();
    // The limits are tested by division, so the test itself cannot overflow. Potentials and fields
    // are multiplied by the volt scale up to max_output_steps, and charges by
    // max_charge_eps0_steps times epsilon0. The message gives the second bound as the largest volt
    // scale allowed.
    if (o.volt_scale &&
        (*o.volt_scale > largest / max_output_steps ||
         *o.volt_scale > largest / (max_charge_eps0_steps * physics::epsilon0)))
        return bad_value(volt_scale, parser.value(volt_scale),
                         QStringLiteral("potentials or charges in volts and coulombs would "
                                        "overflow; give at most %1")
                             .arg(QString::fromStdString(shortest_text(
                                 largest / (max_charge_eps0_steps * physics::epsilon0)))));
    // Fields in V/m are the volt scale divided by the cell size, with a missing volt scale counted
    // as 1. The smallest cell size allowed is therefore volt_scale * max_output_steps / largest
    // metres, and the message adds " with this --volt-scale" when a volt scale was typed.
    if (o.cell_size && o.volt_scale.value_or(1.0) / *o.cell_size > largest / max_output_steps) {
        const bool scaled = o.volt_scale.has_value();
        return bad_value(cell_size, parser.value(cell_size),
                         QStringLiteral("fields in V/m (the volt scale divided by the cell size) "
                                        "would overflow; give at least %1 m")
                             .arg(QString::fromStdString(shortest_text(
                                 o.volt_scale.value_or(1.0) * max_output_steps / largest))) +
                             (scaled ? QStringLiteral(" with this --volt-scale") : QString()));
    }
    if (parser.isSet(map_scale)) {
        const auto k = whole_number(parser.value(map_scale));
        // The range is 1 to max_map_scale. The comparison is made in uint64 before the cast to
        // int, so a huge value cannot wrap.
        if (!k || *k < 1 || *k > std::uint64_t(max_map_scale))
            return bad_value(map_scale, parser.value(map_scale),
                             QStringLiteral("a whole number from 1 to %1").arg(max_map_scale));
        o.map_scale = int(*k);
    }
    // --dielectric is repeatable. Duplicates are found by packed colour, so "#00ff00=2" and
    // "#00FF00=3" count as the same colour. The message quotes the colour as typed, the text
    // before "=".
    for (const QString& value : parser.values(dielectric_option)) {
        QString reason;
        const auto d = dielectric_value(value, &reason);
        if (!d) return bad_value(dielectric_option, value, reason);
        for (const dielectric& earlier : o.dielectrics)
            if (earlier.colour == d->colour)
                return usage_error(QStringLiteral("--dielectric gives %1 twice.")
                                       .arg(value.section(QLatin1Char('='), 0, 0)));
        o.dielectrics.push_back(*d);
    }

    if (parser.isSet(edge_option)) {
        const QStringList values = parser.values(edge_option);
        // parser.values() returns every occurrence, so a second --edge is refused instead of
        // letting the last one win.
        if (values.size() > 1) return usage_error(QStringLiteral("Give --edge once."));
        QString reason;
        const auto sides = edge_spec(values.front(), &reason);
        if (!sides) return bad_value(edge_option, values.front(), reason);
        o.edges = *sides;
    }
    // --edge is parsed first, then the left side is forced to mirror, so the order matters. For
    // example, "--edge open" gives open top, right and bottom, and the left side becomes the axis.
    // Only parts of the form left=KIND are refused here; a single kind for every side, such as
    // "open", passes.
    if (parser.isSet(axisymmetric_option)) {
        // The axis is neither grounded, open nor a mirror to choose: naming the left side is
        // refused; one kind for every side sets the other three.
        if (parser.isSet(edge_option))
            for (const QString& part : parser.value(edge_option).split(QLatin1Char(',')))
                if (part.section(QLatin1Char('='), 0, 0) == QLatin1String("left") &&
                    part.contains(QLatin1Char('=')))
                    return usage_error(
                        QStringLiteral("--edge names the left side (%1), which --axisymmetric "
                                       "makes the axis; give the top, right and bottom only.")
                            .arg(part));
        o.axisymmetric = true;
        o.edges.left = solve::edge_kind::mirror;
    }
    // Dielectrics are all parsed before this loop, so the overlap check sees every one of them
    // whatever order the options were typed in. A colour may be floating or dielectric, not both,
    // and each floating colour may appear only once.
    for (const QString& value : parser.values(floating_option)) {
        QString reason;
        const auto f = floating_value(value, &reason);
        if (!f) return bad_value(floating_option, value, reason);
        for (const floating_colour& earlier : o.floating)
            if (earlier.colour == f->colour)
                return usage_error(QStringLiteral("--floating gives %1 twice.")
                                       .arg(colour_text(f->colour)));
        for (const dielectric& d : o.dielectrics)
            if (d.colour == f->colour)
                return usage_error(QStringLiteral("%1 is given to --floating and to "
                                                  "--dielectric; a colour is one or the other.")
                                       .arg(colour_text(f->colour)));
        o.floating.push_back(*f);
    }
    // The message names --floating when any floating colour was given. Otherwise it names the
    // open-edge case that far_floats() reports.
    if (!o.solve && (!o.floating.empty() || o.far_floats()))
        return usage_error(QStringLiteral(
            "%1 needs --solve: the sweeps hold every conductor at a given potential, and the "
            "bound of --until does not hold for one whose potential is solved for.")
                               .arg(o.floating.empty() ? QStringLiteral("--edge open without a "
                                                                        "grounded side")
                                                       : QStringLiteral("--floating")));

    // Transmission lines. ------------------------------------------------------------
    line_options& lines = o.lines;
    // "line-parameters" is an output option from batch_outputs(), tested by name like
    // "equipotentials" above.
    const bool line_parameters = parser.isSet(QStringLiteral("line-parameters"));
    // --refine and --extrapolate are allowed with --line-parameters or --axisymmetric, but
    // --loss-tangent only with --line-parameters. For example, "--refine 2" alone gives "--refine
    // needs --line-parameters or --axisymmetric."
    for (const QCommandLineOption* option : {&refine_option, &extrapolate_option, &loss_tangent_option}) {
        // A body of revolution refines its capacitance matrix; the losses are a line's.
        const bool axisymmetric_refines = o.axisymmetric && option != &loss_tangent_option;
        if (parser.isSet(*option) && !line_parameters && !axisymmetric_refines)
            return usage_error(QStringLiteral("--%1 needs --line-parameters%2.")
                                   .arg(option->names().constFirst(),
                                        option == &loss_tangent_option
                                            ? QString()
                                            : QStringLiteral(" or --axisymmetric")));
    }
    if (parser.isSet(refine_option)) {
        const auto k = whole_number(parser.value(refine_option));
        // The range is 1 to max_refine, compared in uint64 before the cast to int.
        if (!k || *k < 1 || *k > std::uint64_t(max_refine))
            return bad_value(refine_option, parser.value(refine_option),
                             QStringLiteral("a whole number from 1 to %1").arg(max_refine));
        lines.refine = int(*k);
    }
    lines.extrapolate = parser.isSet(extrapolate_option);
    // Each loss tangent must name a colour already given to --dielectric. Because the dielectrics
    // were parsed earlier, the order in which the two options are typed does not matter.
    // decimal_number has already refused non-finite values, so only negatives are tested here.
    for (const QString& value : parser.values(loss_tangent_option)) {
        QString reason;
        const std::optional<material_colour> m = material_colour_value(
            value, QStringLiteral("loss tangent"), true, QStringLiteral("#00FF00=0.02"), &reason);
        if (!m) return bad_value(loss_tangent_option, value, reason);
        const std::int32_t colour = m->colour;
        const std::optional<double> tangent = decimal_number(*m->number);
        if (!tangent || *tangent < 0)
            return bad_value(loss_tangent_option, value,
                             QStringLiteral("the loss tangent must be a finite number of at least 0"));
        if (std::none_of(o.dielectrics.begin(), o.dielectrics.end(),
                         [&](const dielectric& d) { return d.colour == colour; }))
            return bad_value(loss_tangent_option, value,
                             QStringLiteral("%1 is not a dielectric; give it to --dielectric first")
                                 .arg(colour_text(colour)));
        for (const loss_tangent& earlier : lines.loss_tangents)
            if (earlier.colour == colour)
                return usage_error(QStringLiteral("--loss-tangent gives %1 twice.")
                                       .arg(colour_text(colour)));
        lines.loss_tangents.push_back({colour, *tangent});
    }
    if (parser.isSet(frequency_option)) {
        const QByteArray text = parser.value(frequency_option).toUtf8();
        const physics::quantity q =
            physics::parse_frequency(std::string_view(text.constData(), std::size_t(text.size())));
        if (!q.ok())
            return bad_value(frequency_option, parser.value(frequency_option),
                             QString::fromStdString(q.error));
        lines.frequency = q.value;
    }
    // Frequency and loss tangents must come together. The comparison is true when exactly one of
    // them was given, and the message names the one that is missing its partner.
    if (lines.frequency.has_value() != !lines.loss_tangents.empty())
        return usage_error(lines.frequency
                               ? QStringLiteral("--frequency needs --loss-tangent: the losses "
                                                "are those of the dielectrics' loss tangents.")
                               : QStringLiteral("--loss-tangent needs --frequency: G grows with "
                                                "the frequency."));
    // This uses the same floating test as the --solve check, so an open edge with no grounded side
    // refuses loss tangents just as --floating does.
    if (!lines.loss_tangents.empty() && (!o.floating.empty() || o.far_floats()))
        return usage_error(QStringLiteral("--loss-tangent is not computed with floating "
                                          "conductors (%1).")
                               .arg(o.floating.empty()
                                        ? QStringLiteral("--edge open without a grounded side "
                                                         "floats the far ring")
                                        : QStringLiteral("--floating")));
    // ---------------------------------------------------------------------------------

    // Two outputs into one file, or into the picture, are refused when the run starts,
    // where the files are looked at.
    for (std::size_t n = 0; n < outputs.size(); ++n) {
        // Index n is valid for both outputs and batch_outputs() because the two were built in the
        // same loop.
        if (!parser.isSet(outputs[n])) continue;
        const QString file = parser.value(outputs[n]);
        // "-" means stdout only for --summary. For any other output, "-" falls through and is
        // taken as a file named "-".
        if (file == QLatin1String("-") && batch_outputs()[n].option == std::string_view("summary")) {
            o.summary_to_stdout = true;
            continue;
        }
        // An explicitly empty file name, as in --grid "", is refused with the output's name.
        if (file.isEmpty())
            return usage_error(QStringLiteral("Empty file name for --%1.")
                                   .arg(QLatin1String(batch_outputs()[n].option)));
        const std::string_view option = batch_outputs()[n].option;
        // These three checks between outputs and modes run only for outputs that were asked for,
        // and the first one that fires is reported.
        if (o.axisymmetric && (option == "export" || option == "cross-section-plot"))
            return usage_error(QStringLiteral("--%1 is made for the planar window; it cannot be "
                                              "used with --axisymmetric.")
                                   .arg(QLatin1String(batch_outputs()[n].option)));
        if (o.axisymmetric && option == "line-parameters")
            return usage_error(QStringLiteral("--line-parameters gives a planar line's "
                                              "parameters per metre of its length; it cannot "
                                              "be used with --axisymmetric."));
        if (o.native_size && (option == "export" || option == "cross-section-plot"))
            return usage_error(QStringLiteral("--%1 is made for the 200 x 200 grid (its column "
                                              "100); it cannot be used with --size native.")
                                   .arg(QLatin1String(batch_outputs()[n].option)));
        // The entry points at the output's description in batch_outputs() and keeps the converted
        // file name.
        o.outputs.push_back({&batch_outputs()[n], native_path(file)});
    }
    parsed_command_line result;
    result.what = parsed_command_line::action::run;
    result.options = std::move(o);
    return result;
}

// Returns --threads when it was given. Otherwise it uses the processor count, clamped to 1 to
// max_threads, so an unknown count (0) gives 1. For example, 8 processors and no --threads give 8,
// as long as max_threads is at least 8.
int batch_options::solve_threads() const
{
    if (threads > 0) return threads;
    return int(std::clamp(std::thread::hardware_concurrency(), 1u, unsigned(max_threads)));
}

} // namespace marovin
