// SPDX-License-Identifier: MIT
#include "window/convergence_window.hpp"

#include <QFormLayout>
#include <QKeySequence>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QShortcut>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

namespace marovin {
namespace {

QLabel* figure_label(QWidget* parent, const char* name, const QString& accessible)
{
    // Shows an em dash until the first figures arrive.
    auto* label = new QLabel(QStringLiteral("—"), parent);
    label->setObjectName(QString::fromLatin1(name));
    label->setTextFormat(Qt::PlainText);
    label->setAccessibleName(accessible);
    // Wide enough for any figure, so that a new figure never lays the window out again
    // (a run shows new ones ten times a second).
    label->setFixedWidth(label->fontMetrics().horizontalAdvance(QStringLiteral("-8.888e-888")) + 4);
    return label;
}

// Only finite, positive errors have a logarithm. Zero or NaN breaks the curve instead.
bool plotted(double error) { return std::isfinite(error) && error > 0; }

} // namespace

// Uses 'g' with four significant digits: 1234567 shows as 1.235e+06.
QString figure_text(double value) { return QString::number(value, 'g', 4); }

error_plot::error_plot(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("error_plot"));
    setAccessibleName(QStringLiteral("Estimated error against sweeps"));
    setMinimumSize(240, 120);
    // Marked opaque because paintEvent fills the whole rectangle with the Base colour first.
    setAttribute(Qt::WA_OpaquePaintEvent);
}

void error_plot::show_history(const std::vector<convergence_point>& history)
{
    history_ = history;
    // Updates the accessible description to the point count and the latest figures, so a screen
    // reader gets what the curve shows.
    if (history_.empty()) {
        setAccessibleDescription(QStringLiteral("No figures yet."));
    } else {
        const convergence_point& last = history_.back();
        setAccessibleDescription(QStringLiteral("%1 points; the latest: estimated error %2 after "
                                                "%3 sweeps.")
                                     .arg(history_.size())
                                     .arg(figure_text(last.estimated_error))
                                     .arg(last.sweeps));
    }
    update();
}

std::pair<int, int> error_plot::decades(const std::vector<convergence_point>& history)
{
    double smallest = INFINITY, largest = 0;
    for (const convergence_point& p : history)
        if (plotted(p.estimated_error)) {
            smallest = std::min(smallest, p.estimated_error);
            largest = std::max(largest, p.estimated_error);
        }
    // Returns {0, 0} when no point is plotted.
    if (largest == 0) return {0, 0};
    // Rounds outward to whole decades: errors from 3e-5 to 2e-2 give -5 and -2.
    int low = int(std::floor(std::log10(smallest)));
    int high = int(std::ceil(std::log10(largest)));
    // A single value such as 1e-3 would give low = high = -3. high is raised to -2 so the scale
    // never has zero height.
    if (high == low) ++high;
    return {low, high};
}

void error_plot::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), palette().color(QPalette::Base));
    const QFontMetrics metrics = fontMetrics();
    // The left margin fits the widest decade label.
    const int left = metrics.horizontalAdvance(QStringLiteral("1e-888")) + 8;
    const int bottom = height() - metrics.height() - 6;
    const QRect area(left, 6, width() - left - 10, bottom - 6);
    const QColor ink = palette().color(QPalette::Text);
    painter.setPen(ink);
    painter.drawRect(area);

    const auto [low, high] = decades(history_);
    // Starts at 1, so x_of never divides by zero when every point has 0 sweeps.
    std::uint64_t most = 1;
    for (const convergence_point& p : history_)
        most = std::max(most, p.sweeps);
    const auto x_of = [&](std::uint64_t sweeps) {
        return area.left() + area.width() * (double(sweeps) / double(most));
    };
    const auto y_of = [&](double error) {
        // Divides by high - low, which is 0 only when no point is plotted. The curve loop then
        // calls y_of on nothing, and the grid loop is guarded by high > low.
        return area.bottom() - area.height() * (std::log10(error) - low) / double(high - low);
    };

    // The axes' labels: sweeps 0 and the most; every decade, thinned to fit.
    painter.drawText(QRect(area.left(), bottom + 2, area.width(), metrics.height()), Qt::AlignLeft,
                     QStringLiteral("0"));
    painter.drawText(QRect(area.left(), bottom + 2, area.width(), metrics.height()), Qt::AlignRight,
                     QStringLiteral("%1 sweeps").arg(most));
    if (high > low) {
        // Thins the decade labels so they do not overlap. Ten decades with 15-pixel text in a
        // 100-pixel area give 10 * 15 / 100 + 1 = 2, so every other decade is labelled.
        const int step =
            std::max(1, (high - low) * metrics.height() / std::max(1, area.height()) + 1);
        const QColor grid = palette().color(QPalette::Midlight);
        for (int d = low; d <= high; d += step) {
            const double y = y_of(std::pow(10.0, d));
            painter.setPen(grid);
            painter.drawLine(QPointF(area.left(), y), QPointF(area.right(), y));
            painter.setPen(ink);
            painter.drawText(QRectF(0, y - metrics.height() / 2.0, left - 4, metrics.height()),
                             Qt::AlignRight | Qt::AlignVCenter, QStringLiteral("1e%1").arg(d));
        }
    }

    // The curve, at most one point per pixel column (the latest of each).
    QPainterPath curve;
    bool started = false;
    int last_column = -1;
    for (std::size_t i = 0; i < history_.size(); ++i) {
        const convergence_point& p = history_[i];
        // An unplotted point ends the current stretch. The next plotted point starts a new one
        // with moveTo.
        if (!plotted(p.estimated_error)) {
            started = false;
            continue;
        }
        const QPointF at(x_of(p.sweeps), y_of(p.estimated_error));
        const int column = int(at.x());
        const bool last = i + 1 == history_.size();
        // Skips a point that falls in the same pixel column as the point drawn before it, unless
        // it is the last of the history, so the curve ends on the latest figure.
        if (started && column == last_column && !last) continue;
        if (started)
            curve.lineTo(at);
        else
            curve.moveTo(at);
        started = true;
        last_column = column;
    }
    // Clips slightly outside the frame, so the 2-pixel pen is not cut at the border, while
    // anything further out is.
    painter.setClipRect(area.adjusted(-2, -2, 2, 2));
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(QColor(0, 70, 200), 2));
    painter.drawPath(curve);
}

// Qt::Window makes this a separate top-level window that still belongs to its parent.
convergence_window::convergence_window(QWidget* parent) : QWidget(parent, Qt::Window)
{
    setObjectName(QStringLiteral("convergence_window"));
    setWindowTitle(QStringLiteral("Convergence"));
    setAccessibleName(QStringLiteral("Convergence"));
    // It only shows figures: opening it leaves the keyboard where it was.
    setAttribute(Qt::WA_ShowWithoutActivating);
    auto* figures = new QFormLayout;
    sweeps_ = figure_label(this, "sweeps", QStringLiteral("Sweeps since Initialise arrays"));
    change_ = figure_label(this, "last_change", QStringLiteral("Largest change in the last sweep"));
    residual_ = figure_label(this, "residual", QStringLiteral("Largest residual"));
    error_ = figure_label(this, "estimated_error", QStringLiteral("Estimated remaining error"));
    const auto row = [&](const QString& text, QLabel* figure) {
        auto* caption = new QLabel(text, this);
        caption->setTextFormat(Qt::PlainText);
        caption->setBuddy(figure);
        figures->addRow(caption, figure);
    };
    row(QStringLiteral("Sweeps since Initialise arrays:"), sweeps_);
    row(QStringLiteral("Largest change in the last sweep:"), change_);
    row(QStringLiteral("Largest residual:"), residual_);
    row(QStringLiteral("Estimated remaining error:"), error_);
    plot_ = new error_plot(this);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(figures);
    layout->addWidget(plot_, 1);
    // Escape closes the window.
    new QShortcut(QKeySequence::Cancel, this, this, &QWidget::close);
}

void convergence_window::show_figures(const convergence_tracker& tracker)
{
    const convergence_figures& f = tracker.figures();
    sweeps_->setText(QString::number(f.sweeps));
    // Shows an em dash when the recorded sweep was not measured.
    change_->setText(f.last_change ? figure_text(*f.last_change) : QStringLiteral("—"));
    residual_->setText(figure_text(f.residual));
    error_->setText(figure_text(f.estimated_error));
    plot_->show_history(tracker.history());
}

void convergence_window::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // Emits after the base class has handled the show, so receivers can follow whether the window
    // is on screen.
    emit visibility_changed(true);
}

void convergence_window::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    // The matching signal for hiding, sent by any close or hide.
    emit visibility_changed(false);
}

} // namespace marovin
