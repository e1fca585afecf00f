// SPDX-License-Identifier: MIT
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
#include <optional>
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

// Services for a window that note every warning instead of showing it. The file dialogs
// stay the real ones until a test gives their answer; from then on they return it (empty:
// the user cancelled) and note what they were asked. Must outlive the window.
struct fake_dialogs {
    window_services services()
    {
        window_services s;
        s.show_warning = [this](QWidget*, const QString& title, const QString& text) {
            warnings.push_back({title, text});
        };
        s.choose_file = [this](QWidget* parent, const QString& title, const QString& folder) {
            if (!open_answer) return open_file_dialog(parent, title, folder);
            open_titles << title;
            return *open_answer;
        };
        s.choose_save_file = [this](QWidget* parent, const QString& title,
                                    const QString& proposed) {
            if (!save_answer) return save_file_dialog(parent, title, proposed);
            save_titles << title;
            proposals << proposed;
            return *save_answer;
        };
        return s;
    }
    // As services(), exporting to `file`.
    window_services services_exporting_to(const QString& file)
    {
        window_services s = services();
        s.export_file = file;
        return s;
    }
    void answer_open(const QString& answer) { open_answer = answer; }
    void use_the_real_open_dialog() { open_answer.reset(); }
    void answer_save(const QString& answer) { save_answer = answer; }

    std::vector<warning_record> warnings;
    std::optional<QString> open_answer;
    QStringList open_titles;
    std::optional<QString> save_answer;
    QStringList save_titles;
    QStringList proposals;
};

// Sets an environment variable (or, given none, unsets it) for its lifetime.
class environment_override {
  public:
    environment_override(const char* name, const std::optional<QString>& value)
        : name_(name), was_set_(qEnvironmentVariableIsSet(name)), saved_(qgetenv(name))
    {
        if (value)
            qputenv(name, value->toLocal8Bit());
        else
            qunsetenv(name);
    }
    ~environment_override()
    {
        if (was_set_)
            qputenv(name_, saved_);
        else
            qunsetenv(name_);
    }
    environment_override(const environment_override&) = delete;
    environment_override& operator=(const environment_override&) = delete;

  private:
    const char* name_;
    bool was_set_;
    QByteArray saved_;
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
