// SPDX-License-Identifier: MIT
// What the batch tests share: a problem picture, the same run made with the library's
// procedures, the closing summary read back, and a run's text caught in memory.
#pragma once

#include "batch/run.hpp"
#include "display/surfaces.hpp"
#include "field/grids.hpp"
#include "field/random.hpp"

#include <QDir>
#include <QImage>
#include <QStringList>
#include <QTemporaryDir>
#include <charconv>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace marovin::testing {

// A problem smaller than the grid (the rest of the grid is free space): a positive and
// a negative plate, a grey and a green electrode, and a red pixel on the border.
inline QImage electrodes_picture()
{
    QImage picture(180, 190, QImage::Format_RGB32);
    picture.fill(Qt::white);
    for (int x = 40; x < 140; ++x) {
        picture.setPixel(x, 70, qRgb(200, 0, 0));
        picture.setPixel(x, 130, qRgb(0, 0, 90));
    }
    for (int y = 90; y < 110; ++y)
        picture.setPixel(30, y, qRgb(128, 128, 128));
    picture.setPixel(150, 100, qRgb(0, 255, 0));
    picture.setPixel(0, 50, qRgb(255, 0, 0));
    return picture;
}

// The grids a window session reaches: the picture loaded onto the white source surface,
// initialised with the seed, `sweeps` sweeps, the field computed.
inline std::unique_ptr<grids> library_run(const QString& picture, std::uint64_t seed, int sweeps)
{
    surface picture2 = make_source_picture();
    if (!load_picture(picture2, picture)) return nullptr;
    auto g = std::make_unique<grids>();
    uniform_random random(seed);
    initialise_arrays(*g, picture2, random);
    for (int i = 0; i < sweeps; ++i)
        relax_cycle(*g);
    calculate_field_strength(*g);
    return g;
}

// The value after "key: " in the closing summary, or an empty text.
inline QByteArray summary_value(const QByteArray& summary, const QByteArray& key)
{
    for (const QByteArray& line : summary.split('\n'))
        if (line.startsWith(key + ": ")) return line.mid(key.size() + 2);
    return {};
}

// The number the whole text spells, or none.
inline std::optional<double> exact_number(const QByteArray& text)
{
    double value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.isEmpty() || error != std::errc{} || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

inline bool same_bits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// One option per output, each into its own file in `folder`.
inline const QStringList output_names{"export.txt", "grid.csv",           "voltage.png",
                                      "field.png",  "equipotentials.png", "plot.png"};

inline QStringList all_outputs(const QString& folder)
{
    const QDir d(folder);
    return {"--export",
            d.filePath("export.txt"),
            "--grid",
            d.filePath("grid.csv"),
            "--voltage-map",
            d.filePath("voltage.png"),
            "--field-map",
            d.filePath("field.png"),
            "--equipotentials",
            d.filePath("equipotentials.png"),
            "--cross-section-plot",
            d.filePath("plot.png")};
}

// A temporary folder for a test's pictures and files.
struct scratch_folder {
    QTemporaryDir dir;
    QString path(const QString& name) const { return QDir(dir.path()).filePath(name); }
    // The picture saved as `name` (its format from the name) in the folder; the file's path.
    QString save(const QImage& image, const QString& name) const
    {
        const QString p = path(name);
        image.save(p);
        return p;
    }
};

// A run's text caught in memory; `out_fails` makes the standard output refuse it.
struct caught_run {
    int status = -1;
    QByteArray out, err;
};

inline caught_run run_in_process(const QStringList& arguments, bool out_fails = false)
{
    caught_run run;
    batch_streams streams;
    streams.out = [&](std::string_view text, QString* reason) {
        if (out_fails) {
            if (reason) *reason = QStringLiteral("No space left on device");
            return false;
        }
        run.out.append(text.data(), qsizetype(text.size()));
        return true;
    };
    streams.err = [&](std::string_view text) {
        run.err.append(text.data(), qsizetype(text.size()));
    };
    run.status = run_command_line(QStringList{"marovin-batch"} + arguments, streams);
    return run;
}

} // namespace marovin::testing
