// SPDX-License-Identifier: MIT
// The files made from the physical results of a finished run: the conductors, their
// charges, the capacitance matrix, the summary and the field lines. The physics itself is
// computed by physics::analysis (physics/analysis.hpp); a run with other edges or floating
// conductors (batch/edge_run.hpp) takes the conductors, charges, residual and capacitance
// matrix from its extended grid instead.
#pragma once

#include "field/grids.hpp"
#include "physics/analysis.hpp"
#include "physics/conductor_report.hpp"

#include <QByteArray>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace marovin {

struct finished_run;
struct edge_run;
struct line_results; // batch/line_outputs.hpp

// The physics of the grids as the run left them, each part worked out when an output first
// asks for it. The grids, the permittivities and `edges` must outlive it.
class run_physics {
  public:
    // `permittivity`: one relative permittivity per cell (x * height + y), or empty for none.
    // `edges` (may be null): a run with other edges or floating conductors, whose extended
    // grid the conductors, charges, residual and capacitance matrix then come from (the
    // conductors cut to the picture, the far ring's box beyond it).
    run_physics(const grids& g, const std::vector<double>& permittivity,
                const edge_run* edges = nullptr);
    run_physics(const run_physics&) = delete;
    run_physics& operator=(const run_physics&) = delete;

    const edge_run* edges() const { return edges_; }
    const physics::cell_view& cells() const { return analysis_.cells(); }
    const physics::conductor_map& conductors();
    const physics::charge_report& charges();
    const physics::field_components& field() { return analysis_.field(); }
    // The largest residual of a free cell as a change of potential (solve/stencil.hpp).
    double residual();
    // One converged solve per conductor (reduced with floating conductors), for at most
    // max_capacitance_conductors (the window's bound, physics/conductor_report.hpp): beyond,
    // the matrix is left out (size 0, capacitance_left_out() true). A checkerboard of single
    // pixels at 200 x 200 has 19600 conductors: as many solves, 6 GB and a 1.5 GB file.
    const physics::capacitance_matrix& capacitance();
    bool capacitance_solved() const { return matrix_.has_value(); }
    bool capacitance_left_out() { return conductors().count() > max_capacitance_conductors; }
    // Told before each of the matrix's solves (done, in all), and asked whether to stop
    // there (the matrix is then incomplete, capacitance_matrix::stopped).
    void watch_capacitance(std::function<void(int done, int total)> progress,
                           std::function<bool()> stop)
    {
        capacitance_progress_ = std::move(progress);
        capacitance_stop_ = std::move(stop);
    }
    // Field lines from the conductors' charges, traced on the picture.
    physics::field_line_set field_lines();
    // What watch_capacitance() was given to ask whether to stop (none: never).
    const std::function<bool()>& capacitance_stop() const { return capacitance_stop_; }
    // The line parameters, once made (batch/line_outputs.hpp's line_results_of()).
    std::shared_ptr<const line_results> lines;
    // When set, capacitance() takes its matrix from here instead of the run's grid (the
    // refined grids of a body of revolution, batch/line_outputs.hpp's
    // refined_capacitance_source()), told the options of watch_capacitance(); what it says
    // of how the matrix was made goes to capacitance_notes, one # line each in the files.
    std::function<physics::capacitance_matrix(const physics::capacitance_options&)> capacitance_source;
    std::vector<std::string> capacitance_notes;
    // The threads each of the matrix's solves runs on (solve::options::threads).
    int solve_threads = 1;

  private:
    physics::analysis analysis_;
    const edge_run* edges_ = nullptr;
    // With edges only: what comes from the extended grid.
    std::optional<physics::conductor_map> map_;
    std::optional<physics::charge_report> charges_;
    std::optional<double> residual_;
    std::optional<physics::capacitance_matrix> matrix_;
    std::function<void(int, int)> capacitance_progress_;
    std::function<bool()> capacitance_stop_;
};

// The outputs' files (batch/outputs.hpp).
QByteArray conductors_csv(const finished_run& run);
QByteArray capacitance_csv(const finished_run& run);
// One JSON object on one line, newline-terminated.
QByteArray summary_json(const finished_run& run);
QByteArray field_lines_png(const finished_run& run);

} // namespace marovin
