// SPDX-License-Identifier: MIT
// "Convergence…" (Ctrl+I): a small window, beside the main one and not modal, with the
// sweeps since "Initialise arrays", the largest change of the last sweep, the largest
// residual, the estimated remaining error, and the estimated error against the sweeps on
// a logarithmic scale. It shows what a convergence_tracker recorded; it computes nothing.
#pragma once

#include "physics/convergence.hpp"

#include <QWidget>
#include <vector>

class QLabel;

namespace marovin {

// The plot: estimated error (logarithmic, whole decades) against sweeps (linear, from 0).
class error_plot : public QWidget {
    Q_OBJECT
  public:
    explicit error_plot(QWidget* parent = nullptr);
    void show_history(const std::vector<convergence_point>& history);
    QSize sizeHint() const override { return {320, 170}; }

    // The decades the error axis spans for these points: the powers of ten just at or
    // below the smallest and at or above the largest positive, finite error; {0, 0} when
    // there is none.
    static std::pair<int, int> decades(const std::vector<convergence_point>& history);

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    std::vector<convergence_point> history_;
};

class convergence_window : public QWidget {
    Q_OBJECT
  public:
    explicit convergence_window(QWidget* parent);

    // Shows the figures and the history of `tracker`.
    void show_figures(const convergence_tracker& tracker);

  signals:
    // Shown or hidden (closed), for whoever decides what to track.
    void visibility_changed(bool shown);

  protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

  private:
    QLabel* sweeps_;
    QLabel* change_;
    QLabel* residual_;
    QLabel* error_;
    error_plot* plot_;
};

// A figure as the convergence window and the conductors' table show it: four significant
// digits, a period before decimals, an exponent when very small or large ("1.234e-07").
QString figure_text(double value);

} // namespace marovin
