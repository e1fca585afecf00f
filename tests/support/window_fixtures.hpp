// Small helpers shared by the window's tests (file helpers: file_helpers.hpp).
#pragma once

#include "file_helpers.hpp"
#include "window/main_window.hpp"

#include <QApplication>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QString>
#include <QTest>
#include <functional>
#include <vector>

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

struct warning_record {
    QString title;
    QString text;
};

// Stands in for the window's message box, noting every warning. The file dialogs stay
// the real ones until a test gives their answer; from then on they return it (empty: the
// user cancelled) and note what they were asked.
struct fake_dialogs {
    explicit fake_dialogs(Form1& form)
    {
        form.show_warning = [this](QWidget*, const QString& title, const QString& text) {
            warnings.push_back({title, text});
        };
    }
    void answer_open(Form1& form, const QString& answer)
    {
        open_answer = answer;
        form.choose_file = [this](QWidget*, const QString& title) {
            open_titles << title;
            return open_answer;
        };
    }
    void answer_save(Form1& form, const QString& answer)
    {
        save_answer = answer;
        form.choose_save_file = [this](QWidget*, const QString& title, const QString& proposed) {
            save_titles << title;
            proposals << proposed;
            return save_answer;
        };
    }
    std::vector<warning_record> warnings;
    QString open_answer;
    QStringList open_titles;
    QString save_answer;
    QStringList save_titles;
    QStringList proposals;
};

// Runs `action` the next time the window lets pending events through (as a run does after
// every sweep), as a user's input would be.
inline void when_events_run(Form1& form, std::function<void()> action)
{
    QMetaObject::invokeMethod(&form, std::move(action), Qt::QueuedConnection);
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
