// Small helpers shared by the window's tests.
#pragma once

#include "window/main_window.hpp"

#include <QApplication>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QString>
#include <QTest>

namespace marovin::testing {

// A control of the window by its name; null when it is missing or of another kind.
template <typename T> T* control(Form1& form, const char* name)
{
    return form.findChild<T*>(QString::fromLatin1(name));
}

inline QString label_text(Form1& form, const char* name)
{
    const auto* label = control<QLabel>(form, name);
    return label ? label->text() : QStringLiteral("<no label %1>").arg(QLatin1String(name));
}

inline void set_text(Form1& form, const char* name, const QString& text)
{
    if (auto* box = control<QLineEdit>(form, name)) box->setText(text);
}

inline void click(Form1& form, const char* name)
{
    if (auto* button = control<QPushButton>(form, name)) QTest::mouseClick(button, Qt::LeftButton);
}

// A white 200 x 200 picture with the given pixels set, saved as PNG at `path`.
inline bool save_picture(const QString& path, std::initializer_list<std::pair<QPoint, QRgb>> pixels,
                         QSize size = {200, 200})
{
    QImage picture(size, QImage::Format_RGB32);
    picture.fill(Qt::white);
    for (const auto& [at, rgb] : pixels)
        picture.setPixel(at, rgb);
    return picture.save(path, "PNG");
}

// A grid state with a few known values: no electrode, a potential that varies
// everywhere (so that sweeps change it), and chosen values for the readouts.
inline void fill_known_state(grids& g)
{
    for (int x = 0; x < grid_size; ++x)
        for (int y = 0; y < grid_size; ++y) {
            g.voltage_grid[x][y] = (x % 7) * 10.0 - (y % 11) * 3.5;
            g.fixed_grid[x][y] = false;
            g.field_grid[x][y] = 0;
        }
    g.voltage_grid[57][120] = -1.2345;
    g.field_grid[57][120] = 1.2349;
}

} // namespace marovin::testing
