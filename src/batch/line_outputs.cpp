// SPDX-License-Identifier: MIT
#include "batch/line_outputs.hpp"

#include "batch/edge_run.hpp"
#include "batch/outputs.hpp"
#include "batch/physics_outputs.hpp"
#include "physics/capacitance.hpp"
#include "physics/floating.hpp"
#include "physics/grid_arrays.hpp"
#include "physics/refine.hpp"
#include "physics/units.hpp"
#include "solve/edges.hpp"

#include <QJsonArray>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <numbers>
#include <optional>
#include <memory>
#include <string>
#include <unistd.h>

namespace marovin {

namespace {

// Bytes per cell of a refined grid while its matrix is solved: the grid (potential, flags,
// two faces, the pixel index: 33), the conductor labels (4), the solve's potentials (8), the
// solver's levels and work arrays (about 55, batch/run.cpp), the loss faces (16); 8 more per
// signal conductor with losses (the solves' potentials kept for D).
constexpr double refined_bytes_per_cell = 33 + 4 + 8 + 55 + 16;

// The memory the system can give now: MemAvailable of /proc/meminfo, else all of it.
double available_memory()
{
    // Each /proc/meminfo line is read as a key, a number of kilobytes and a unit; at
    // "MemAvailable:" the kilobytes times 1024 give bytes (2048000 kB gives 2097152000), so a
    // reading stops at the first match.
    std::ifstream meminfo("/proc/meminfo");
    std::string key;
    double kilobytes = 0;
    std::string unit;
    while (meminfo >> key >> kilobytes >> unit)
        if (key == "MemAvailable:") return kilobytes * 1024;
    // Reached when /proc/meminfo cannot be opened or has no MemAvailable line: physical pages
    // times page size, or 0 when sysconf reports neither, in which case line_memory_refusal
    // refuses every refinement that needs any memory.
    const long pages = sysconf(_SC_PHYS_PAGES), size = sysconf(_SC_PAGE_SIZE);
    return pages > 0 && size > 0 ? double(pages) * double(size) : 0;
}

// Numbers in the CSV and the notes go through shortest_text, so both outputs print a value the
// same way.
std::string text_of(double value) { return shortest_text(value); }

// JSON has no NaN or infinity, so a non-finite result (such as a Z0 from a zero capacitance) is
// written as null instead.
QJsonValue json_number(double value) { return std::isfinite(value) ? QJsonValue(value) : QJsonValue(); }

// Per cell of the run's grid: the loss tangent of its dielectric colour, 0 elsewhere.
const std::vector<double>& tangents(const finished_run& run)
{
    // A static empty vector lets runs without loss tangents get a reference that stays valid;
    // returning a local empty vector by reference would dangle.
    static const std::vector<double> none;
    return run.loss_tangent ? *run.loss_tangent : none;
}

// Losses are computed exactly when the options name at least one loss tangent; every D matrix, G
// column and kept potential below follows this test.
bool lossy(const finished_run& run) { return !run.options.lines.loss_tangents.empty(); }

// The solves' potentials, kept for the loss matrix.
struct kept_potentials {
    // One column of potentials per solve: solve j (counted from 1) lands in columns[j - 1].
    std::vector<std::vector<double>> columns;
    // Must be set before keep is called: it is the number of values copied from each solve's
    // potential array.
    std::size_t cells = 0;
    void keep(int j, const double* v)
    {
        // Grows the list to j entries so solves may arrive in any order; keep(3, v) on an empty
        // list makes three columns and fills the third, and the list never shrinks.
        if (columns.size() < std::size_t(j)) columns.resize(std::size_t(j));
        columns[std::size_t(j - 1)].assign(v, v + cells);
    }
};

// Each failure is prefixed with the matrix it came from ("C" or "C0") so the dielectric and vacuum
// solves can be told apart in the output.
void note_failures(line_level& level, const physics::capacitance_matrix& m, const char* which)
{
    for (const std::string& f : m.failures)
        level.failures.push_back(std::string(which) + ": " + f);
    if (m.stopped) level.failures.push_back(std::string(which) + ": stopped before it was complete.");
}

// The matrices on the run's own grid: its edges and floating conductors as the capacitance
// matrix has them (run_physics::capacitance()).
line_level level_on_run_grid(const finished_run& run)
{
    // Works on the grid the run itself solved: the extended grid of the edge run when the sides
    // are not all grounded, else the picture's own cells.
    run_physics& p = *run.physics;
    const edge_run* edges = p.edges();
    line_level level;
    // The view decides the size of every array built below; level.cells counts its cells, the
    // extension included.
    const physics::cell_view view = edges ? edges->view() : p.cells();
    level.cells = view.cells();
    physics::capacitance_options options;
    options.stop = p.capacitance_stop();
    options.solver.threads = p.solve_threads;
    // Without losses the run's capacitance matrix is reused as it stands, so no new solve is made
    // here.
    if (!lossy(run)) {
        level.c = physics::matrix_of(p.capacitance());
        note_failures(level, p.capacitance(), "C");
    } else {
        // Floating conductors are refused with losses (batch/options.cpp).
        kept_potentials kept{{}, view.cells()};
        // Keeps every conductor's solved potential; loss_matrix weighs these columns with the loss
        // faces to build D.
        options.solved = [&kept](int j, const double* v) { kept.keep(j, v); };
        const physics::conductor_map& map = edges ? edges->map : p.conductors();
        const physics::capacitance_matrix m = physics::capacitance(view, map, options);
        note_failures(level, m, "C");
        level.c = physics::matrix_of(m);
        // The permittivity and tangent each cell carries: its own in the picture, that of the
        // picture's cell beside it beyond (solve/edges.hpp continues them so).
        const std::vector<double>& eps = *run.permittivity;
        const std::vector<double>& t = tangents(run);
        // The picture's arrays are column-major (pixel index px * h + py); these copies are laid
        // out in the view's own indexing.
        std::vector<double> cell_t(view.cells()), cell_eps(view.cells());
        const int h = run.g.height();
        for (int x = 0; x < view.width; ++x)
            for (int y = 0; y < view.height; ++y) {
                // Cells of the extension map to the picture by removing its offset and clamping,
                // so a cell outside the picture takes its nearest picture cell: with offset_x 10,
                // x = 3 gives -7, clamped to 0.
                const int px = edges ? std::clamp(x - edges->solution.grid.offset_x, 0, run.g.width() - 1) : x;
                const int py = edges ? std::clamp(y - edges->solution.grid.offset_y, 0, h - 1) : y;
                const std::size_t i = std::size_t(px) * std::size_t(h) + std::size_t(py);
                cell_t[view.index(x, y)] = t[i];
                cell_eps[view.index(x, y)] = eps[i];
            }
        level.d = physics::loss_matrix(view, kept.columns,
                                       physics::loss_faces(view, cell_t.data(), cell_eps.data()));
    }
    // An empty permittivity list means no dielectric: C0 is the same matrix and the vacuum solve
    // is skipped, leaving vacuum_solved unset.
    if (run.permittivity->empty()) {
        level.c0 = level.c;
        return level;
    }
    level.vacuum_solved = true;
    // Without an edge run the same cells are solved again with the permittivity pointer cleared
    // and the run's own conductor map.
    if (!edges) {
        physics::cell_view vacuum = view;
        vacuum.permittivity = nullptr;
        options.solved = nullptr;
        const physics::capacitance_matrix m0 = physics::capacitance(vacuum, p.conductors(), options);
        note_failures(level, m0, "C0");
        level.c0 = physics::matrix_of(m0);
        return level;
    }
    // The same extended grid (it depends on the picture's size, edges and fixed cells only)
    // with every face from permittivity 1.
    const solve::extended_geometry grid = solve::extend(grid_geometry(run.g, {}, run.options.edges));
    physics::cell_view vacuum = view;
    vacuum.fixed = grid.fixed.get();
    vacuum.face_x = grid.face_x.data();
    vacuum.face_y = grid.face_y.data();
    vacuum.column_face_x = vacuum.column_face_y = nullptr;
    options.solved = nullptr;
    // With floating conductors in the edge run the reduced (Schur complement) matrix is used, as
    // for C, so C and C0 have the same rows and columns.
    const physics::capacitance_matrix m0 =
        edges->floating_ids.empty()
            ? physics::capacitance(vacuum, edges->map, options)
            : physics::reduced_capacitance(vacuum, edges->map, edges->floating_ids, options);
    note_failures(level, m0, "C0");
    level.c0 = physics::matrix_of(m0);
    return level;
}

// One refined grid as the capacitance matrix sees it: the refined picture itself (all edges
// grounded) or its extension (solve/edges.hpp), with the far ring floating when the run's
// does.
struct refined_problem {
    // The picture refined by the factor; its pixel array maps every refined cell back to its
    // picture pixel.
    physics::refined_grid grid;
    std::optional<solve::extended_geometry> extended;
    // The view points into potential, into extended and into grid, so all three must stay alive
    // and unmoved for as long as the view is used.
    std::vector<double> potential; // the extension's
    physics::cell_view view;
    physics::conductor_map map;
    std::vector<int> floating_ids;

    // vacuum builds the grid without dielectrics (for C0); tangent, when given, adds the per-pixel
    // loss tangents that losses() later reads.
    refined_problem(const finished_run& run, int factor, bool vacuum, const double* tangent)
        : grid(physics::refine(run.physics->cells(), factor, vacuum, tangent, run.options.edges,
                               run.options.axisymmetric))
    {
        if (run.options.axisymmetric) {
            // The axis is a mirror side: always extended, every face times 2 pi r / K.
            extended = physics::extend_axisymmetric_refined(grid);
            // The extension starts at 0 V everywhere and then takes the refined picture's
            // potentials, fixed conductors included.
            potential.assign(extended->cells(), 0.0);
            extended->from_picture(grid.potential.data(), potential.data());
            view = {extended->width, extended->height, potential.data(), extended->fixed.get(),
                    nullptr, extended->face_x.data(), extended->face_y.data()};
        } else if (run.options.edges.all_grounded()) {
            view = grid.view();
        } else {
            extended = physics::extend_refined(grid);
            potential.assign(extended->cells(), 0.0);
            extended->from_picture(grid.potential.data(), potential.data());
            view = {extended->width, extended->height, potential.data(), extended->fixed.get(),
                    nullptr, extended->face_x.data(), extended->face_y.data()};
        }
        // The run's own floating conductors come first; the far ring, when added, comes after
        // them, with charge 0.
        std::vector<physics::floating_conductor> floating = refined_floating(run);
        // The far ring exists only on an extension, so a refined grid with every side grounded
        // never floats one.
        if (run.options.far_floats() && extended) floating.push_back({extended->far_ring, 0.0});
        // With no floating conductor the plain scan is enough; otherwise floating_ids is filled,
        // and matrix() switches to the reduced matrix.
        map = floating.empty() ? physics::find_conductors(view)
                               : physics::conductors_with_floating(view, floating, &floating_ids);
    }
    // The run's floating conductors (--floating) on this grid: each the fixed cells whose
    // pixel is one of the conductor's (uncharged: the matrix is the Schur complement, which
    // does not depend on their charges).
    std::vector<physics::floating_conductor> refined_floating(const finished_run& run) const
    {
        // Only an edge run carries floating conductors; without one the list is empty.
        const edge_run* e = run.physics->edges();
        if (!e) return {};
        const solve::extended_geometry& run_grid = e->solution.grid;
        // When the run floats its far ring, the last entry of its floating list is skipped,
        // because the constructor adds this grid's own ring.
        const std::size_t given = e->solution.floating.size() - (e->far_floats ? 1 : 0);
        if (given == 0) return {};
        const int width = run_grid.picture_width, height = run_grid.picture_height;
        // owner gives for each picture pixel (column-major) the index of the floating conductor
        // covering it, or -1.
        std::vector<int> owner(std::size_t(width) * std::size_t(height), -1);
        for (std::size_t k = 0; k < given; ++k)
            for (const std::size_t cell : e->solution.floating[k].cells) {
                // Run-grid cells are column-major: with a run grid of height 50, cell 312 is
                // column 6 and row 12, and removing the offsets gives the picture pixel.
                const int px = int(cell / std::size_t(run_grid.height)) - run_grid.offset_x;
                const int py = int(cell % std::size_t(run_grid.height)) - run_grid.offset_y;
                if (px >= 0 && py >= 0 && px < width && py < height)
                    owner[std::size_t(px) * std::size_t(height) + std::size_t(py)] = int(k);
            }
        std::vector<physics::floating_conductor> floating(given);
        for (int cx = 0; cx < grid.width; ++cx)
            for (int cy = 0; cy < grid.height; ++cy) {
                const std::size_t c = std::size_t(cx) * std::size_t(grid.height) + std::size_t(cy);
                // Only fixed refined cells whose picture pixel belongs to a floating conductor
                // join it; free cells of that pixel stay free.
                if (!grid.fixed[c] || owner[grid.pixel[c]] < 0) continue;
                floating[std::size_t(owner[grid.pixel[c]])].cells.push_back(
                    extended ? extended->at(cx + extended->offset_x, cy + extended->offset_y) : c);
            }
        return floating;
    }
    // The reduced matrix eliminates the floating conductors; otherwise every conductor of the map
    // is a row.
    physics::capacitance_matrix matrix(const physics::capacitance_options& options) const
    {
        return floating_ids.empty() ? physics::capacitance(view, map, options)
                                    : physics::reduced_capacitance(view, map, floating_ids, options);
    }
    // The run's id of each of this grid's conductors 1 .. count (0: none found), through the
    // pixel of one of its cells: the two grids find their conductors in the same scan order
    // but for conductors the refinement joins or leaves out.
    std::vector<int> run_ids(const finished_run& run) const
    {
        // Index 0 stays unused, so ids[label] answers for labels 1 .. count directly.
        std::vector<int> ids(std::size_t(map.count()) + 1, 0);
        const edge_run* e = run.physics->edges();
        const physics::conductor_map& run_map = e ? e->map : run.physics->conductors();
        // Offsets that turn a picture pixel into a cell of the run's grid (zero when the run
        // solved the picture itself).
        const int ox = e ? e->solution.grid.offset_x : 0, oy = e ? e->solution.grid.offset_y : 0;
        const int picture_height = run.g.height();
        // Offsets of the refined picture inside its extension, so map.label reads the extended
        // grid's cell.
        const int gx = extended ? extended->offset_x : 0, gy = extended ? extended->offset_y : 0;
        for (int cx = 0; cx < grid.width; ++cx)
            for (int cy = 0; cy < grid.height; ++cy) {
                const int label = map.label(cx + gx, cy + gy);
                // Skips cells that are not conductor cells (label 0 or less) and conductors
                // already matched; the first cell in column-major scan order decides.
                if (label <= 0 || ids[std::size_t(label)] != 0) continue;
                const std::size_t pixel = grid.pixel[std::size_t(cx) * std::size_t(grid.height) +
                                                     std::size_t(cy)];
                // The refined cell's pixel is split column-major into picture coordinates, which
                // the run's map reads after shifting by the run's offsets.
                const int px = int(pixel / std::size_t(picture_height));
                const int py = int(pixel % std::size_t(picture_height));
                ids[std::size_t(label)] = run_map.label(px + ox, py + oy);
            }
        return ids;
    }
    // The loss weights (physics::extended_losses()).
    physics::face_losses losses() const
    {
        // On an extension the loss weights are rebuilt for its cells; on the bare refined grid its
        // own loss faces serve.
        return extended ? physics::extended_losses(grid, *extended)
                        : physics::face_losses{grid.loss_x, grid.loss_y};
    }
};

// The matrices on the picture refined K times.
line_level level_refined(const finished_run& run, int factor)
{
    // Builds the dielectric and the vacuum refined problems one after the other, never both at
    // once.
    run_physics& p = *run.physics;
    line_level level;
    level.factor = factor;
    physics::capacitance_options options;
    options.stop = p.capacitance_stop();
    options.solver.threads = p.solve_threads;
    // Floating conductors are eliminated from the matrix, so only signal conductors are compared
    // between the two grids.
    const int picture_signals =
        p.conductors().count() - (p.edges() ? int(p.edges()->floating_ids.size()) : 0);
    {
        const refined_problem r(run, factor, false, lossy(run) ? tangents(run).data() : nullptr);
        level.cells = r.view.cells();
        // A different number of signal conductors is recorded as a failure, but the solve still
        // goes on and its matrix is reported.
        if (r.map.count() - int(r.floating_ids.size()) != picture_signals)
            level.failures.push_back(
                "The refined grid (" + std::to_string(factor) + " x) has " +
                std::to_string(r.map.count() - int(r.floating_ids.size())) +
                " signal conductors where the picture has " + std::to_string(picture_signals) +
                ": pixels of one potential that touch at a corner are one conductor there, and "
                "touching pixels of two potentials share their edge.");
        kept_potentials kept{{}, r.view.cells()};
        // options.solved is set only when losses are wanted and is cleared again before the vacuum
        // solve, which needs no kept potentials.
        if (lossy(run)) options.solved = [&kept](int j, const double* v) { kept.keep(j, v); };
        const physics::capacitance_matrix m = r.matrix(options);
        note_failures(level, m, "C");
        level.c = physics::matrix_of(m);
        if (lossy(run))
            level.d = physics::loss_matrix(r.view, kept.columns,
                                           r.losses());
    }
    if (run.permittivity->empty()) {
        level.c0 = level.c;
        return level;
    }
    level.vacuum_solved = true;
    // The vacuum grid is refined anew with vacuum set and no tangents.
    const refined_problem r0(run, factor, true, nullptr);
    options.solved = nullptr;
    const physics::capacitance_matrix m0 = r0.matrix(options);
    note_failures(level, m0, "C0");
    level.c0 = physics::matrix_of(m0);
    return level;
}

// The matrix of one refined grid of a body of revolution, its rows and columns in the run's
// order of conductors; a refinement that joins or loses conductors is a failure.
physics::capacitance_matrix refined_matrix(const finished_run& run, int factor,
                                           const physics::capacitance_options& options)
{
    // Every dielectric is kept here: the grid is refined with vacuum false and no loss tangents.
    const refined_problem r(run, factor, false, nullptr);
    physics::capacitance_matrix m = r.matrix(options);
    const int n = m.size;
    const int run_signals = run.physics->conductors().count() -
                            (run.physics->edges() ? int(run.physics->edges()->floating_ids.size()) : 0);
    const std::vector<int> ids = r.run_ids(run);
    std::vector<char> seen(std::size_t(n) + 1, 0);
    // The refined matrix is accepted only when ids is a permutation of 1 .. n: same count, every
    // id in range and none repeated.
    bool one_to_one = n == run_signals;
    for (int i = 1; i <= n && one_to_one; ++i) {
        const int id = ids[std::size_t(i)];
        // ids {0, 2, 1} passes; {0, 1, 1} fails at i = 2, because id 1 is already seen.
        one_to_one = id >= 1 && id <= n && !seen[std::size_t(id)];
        if (one_to_one) seen[std::size_t(id)] = 1;
    }
    if (!one_to_one) {
        m.failures.push_back("The refined grid (" + std::to_string(factor) + " x) has " +
                             std::to_string(n) + " conductors where the picture has " +
                             std::to_string(run_signals) +
                             ": pixels of one potential that touch at a corner are one conductor "
                             "there, and touching pixels of two potentials share their edge.");
        return m;
    }
    // A stopped solve leaves fewer than n * n values; it is returned unordered, and its stopped
    // flag carries the reason.
    if (m.values.size() != std::size_t(n) * std::size_t(n)) return m; // stopped
    physics::capacitance_matrix ordered = m;
    // Entry (i, j) of the refined matrix moves to (ids[i], ids[j]); with ids {0, 2, 1} the rows
    // and columns of the two conductors swap.
    for (int i = 1; i <= n; ++i)
        for (int j = 1; j <= n; ++j)
            ordered.values[std::size_t(ids[std::size_t(i)] - 1) * std::size_t(n) +
                           std::size_t(ids[std::size_t(j)] - 1)] = m.at(i, j);
    // Ground charges and solve counts are reordered only when they hold at least n entries;
    // otherwise the copy keeps m's order.
    for (int j = 1; j <= n && std::size_t(n) <= m.ground_charges.size(); ++j)
        ordered.ground_charges[std::size_t(ids[std::size_t(j)] - 1)] = m.ground_charges[std::size_t(j - 1)];
    for (int j = 1; j <= n && std::size_t(n) <= m.solves.size(); ++j)
        ordered.solves[std::size_t(ids[std::size_t(j)] - 1)] = m.solves[std::size_t(j - 1)];
    return ordered;
}

// Losses go with a frequency: G is 2 pi f eps0 D, so the lossless case passes no loss data at all.
std::optional<physics::line_losses> losses_of(const finished_run& run, const physics::square_matrix& d)
{
    if (!lossy(run)) return std::nullopt;
    return physics::line_losses{d, *run.options.lines.frequency};
}

// With no refinement factors only the run's own grid is solved; otherwise there is one level per
// factor, coarsest first.
line_results compute(const finished_run& run)
{
    line_results r;
    const std::vector<int> factors = run.options.lines.factors();
    if (factors.empty())
        r.levels.push_back(level_on_run_grid(run));
    for (const int k : factors)
        r.levels.push_back(level_refined(run, k));
    const line_level& last = r.levels.back();
    // With fewer than three levels the finest level's matrices give the parameters, and no error
    // estimates are made.
    if (r.levels.size() < 3) {
        r.parameters = physics::line_parameters_of(last.c, last.c0, losses_of(run, last.d));
        r.d = last.d;
        return r;
    }
    // Each entry of each matrix extrapolated on its own.
    const auto extrapolate = [&](physics::square_matrix line_level::*which) {
        physics::square_matrix m = last.*which;
        for (std::size_t i = 0; i < m.values.size(); ++i)
            m.values[i] = physics::richardson((r.levels[0].*which).values[i],
                                              (r.levels[1].*which).values[i],
                                              (r.levels[2].*which).values[i])
                              .value;
        return m;
    };
    // r.d stays empty without losses, and losses_of then passes nothing.
    if (lossy(run)) r.d = extrapolate(&line_level::d);
    r.parameters = physics::line_parameters_of(extrapolate(&line_level::c),
                                               extrapolate(&line_level::c0), losses_of(run, r.d));
    // The finest grid's unextrapolated parameters serve only to measure how far the extrapolation
    // moved Z0 and eps_eff.
    const physics::line_parameters finest =
        physics::line_parameters_of(last.c, last.c0, losses_of(run, last.d));
    // Estimates go line by line, up to the shorter of the two line lists; the orders come from
    // diagonal entry (i, i), with i counted from 1.
    for (std::size_t n = 0; n < r.parameters.lines.size() && n < finest.lines.size(); ++n) {
        const int i = int(n) + 1;
        const auto order = [&](physics::square_matrix line_level::*which) {
            return physics::richardson((r.levels[0].*which).at(i, i), (r.levels[1].*which).at(i, i),
                                       (r.levels[2].*which).at(i, i))
                .order;
        };
        r.estimates.push_back({order(&line_level::c), order(&line_level::c0),
                               std::fabs(r.parameters.lines[n].z0 - finest.lines[n].z0),
                               std::fabs(r.parameters.lines[n].eps_eff - finest.lines[n].eps_eff)});
    }
    return r;
}

// The matrices are kept relative to eps0, so the scale turns them into output units (eps0 in pF/m
// for C and C0).
std::string matrix_block(const char* title, const physics::square_matrix& m, double scale)
{
    return matrix_csv(title, m.size, [&m, scale](int i, int j) { return m.at(i, j) * scale; });
}

// A first level with factor 0 marks the run's own grid; any other factor means the picture was
// refined.
std::string grid_note(const line_results& r, const finished_run& run)
{
    const line_level& first = r.levels.front();
    if (first.factor == 0)
        return "# grid: the run's " + std::to_string(run.g.width()) + " x " +
               std::to_string(run.g.height()) + " cells (" + std::to_string(first.cells) +
               " with its edges); a painted conductor's surface runs through its outermost "
               "cells' centres\n";
    std::string text = "# grid: every pixel a full square of K x K cells (a painted "
                       "conductor's surface on its pixels' outer edges), K =";
    for (const line_level& l : r.levels)
        text += ' ' + std::to_string(l.factor) + " (" + std::to_string(l.cells) + " cells)";
    text += '\n';
    // The extrapolation note is written only when the three levels K, 2K and 4K exist, the same
    // test compute uses.
    if (r.levels.size() == 3)
        text += "# extrapolated: each entry of C, C0 (and D) from K, 2K, 4K by Richardson with "
                "its observed order p = log2((a - b) / (b - c)); the errors are the "
                "extrapolation's corrections to the finest grid's values\n";
    return text;
}

} // namespace

// Line parameters are wanted when any requested output has the option name "line-parameters".
bool wants_line_parameters(const batch_options& o)
{
    return std::any_of(o.outputs.begin(), o.outputs.end(), [](const requested_output& r) {
        return std::string_view(r.kind->option) == "line-parameters";
    });
}

// Computed on the first call and kept in run_physics::lines; later calls return that same result
// without solving again.
const line_results& line_results_of(const finished_run& run)
{
    run_physics& p = *run.physics;
    if (!p.lines) p.lines = std::make_shared<const line_results>(compute(run));
    return *p.lines;
}

// The returned function holds run by reference, so the run must outlive every call to it.
std::function<physics::capacitance_matrix(const physics::capacitance_options&)>
refined_capacitance_source(const finished_run& run)
{
    return [&run](const physics::capacitance_options& options) {
        // Each call appends to the run's capacitance notes, so calling twice repeats the grid
        // note.
        std::vector<std::string>& notes = run.physics->capacitance_notes;
        const std::vector<int> factors = run.options.lines.factors();
        std::vector<physics::capacitance_matrix> levels;
        std::string grids = "grid: every pixel a full square of K x K cells, the axis the pixels' "
                            "left edge; a painted conductor's surface on its pixels' outer edges, "
                            "its staircase's corners cut by the contour between the pixels' "
                            "centres, K =";
        for (const int k : factors) {
            levels.push_back(refined_matrix(run, k, options));
            const auto [w, h] = physics::refined_size(run.g.width(), run.g.height(), k, run.options.edges);
            grids += ' ' + std::to_string(k) + " (" + std::to_string(w) + " x " + std::to_string(h) +
                     " cells)";
            // A stopped or failed level ends the refinement, so the later, larger factors are
            // never solved.
            if (levels.back().stopped || !levels.back().failures.empty()) break;
        }
        notes.push_back(grids);
        // The finest level solved is the result; the earlier levels' failures are added to it,
        // each with its K.
        physics::capacitance_matrix last = levels.back();
        for (std::size_t n = 0; n + 1 < levels.size(); ++n)
            for (const std::string& f : levels[n].failures)
                last.failures.push_back("K = " + std::to_string(factors[n]) + ": " + f);
        // Extrapolation needs three complete levels; otherwise the finest level is returned
        // unextrapolated.
        if (levels.size() < 3 || !last.failures.empty() || last.stopped) return last;
        // Each entry extrapolated on its own from K, 2K, 4K.
        notes.push_back("extrapolated: each entry from K, 2K, 4K by Richardson with its observed "
                        "order p = log2((a - b) / (b - c)); error: the correction to the finest "
                        "grid's value");
        for (std::size_t e = 0; e < last.values.size(); ++e) {
            const physics::extrapolated x =
                physics::richardson(levels[0].values[e], levels[1].values[e], levels[2].values[e]);
            last.values[e] = x.value;
            // Values are row-major: with size 3, e = 5 gives i = 2, j = 3, so only entries with i
            // == j get a note.
            const int i = int(e) / last.size + 1, j = int(e) % last.size + 1;
            if (i == j)
                notes.push_back("C_ii / eps0 of conductor " + std::to_string(i) + " in cells: " +
                                text_of(levels[0].values[e]) + ", " + text_of(levels[1].values[e]) +
                                ", " + text_of(levels[2].values[e]) + " -> " + text_of(x.value) +
                                ", order " + text_of(x.order) + ", error " + text_of(x.error));
        }
        return last;
    };
}

// Returns 0 when no refinement is asked, which line_memory_refusal takes as nothing to check.
double line_memory_needed(const batch_options& o, int width, int height)
{
    const std::vector<int> factors = o.lines.factors();
    if (factors.empty()) return 0;
    // The memory is sized from the last factor's grid, so for factors K, 2K and 4K it is the 4K
    // grid.
    const int k = factors.back();
    double cells = double(physics::refined_cells(width, height, k, o.edges));
    // Open sides add space out to a circle around the picture: at most the square around it.
    if (o.edges.any(solve::edge_kind::open))
        cells = std::max(cells, std::pow(k * std::hypot(double(width), double(height)) + 20, 2));
    // 33 + 4 + 8 + 55 + 16 = 116 bytes per cell, so the 343,000 cells above need about 39.8 MB.
    return cells * refined_bytes_per_cell;
}

// Empty when nothing is needed or the need fits the memory available now; otherwise the refusal
// text.
QString line_memory_refusal(const batch_options& o, int width, int height)
{
    const double needed = line_memory_needed(o, width, height);
    if (needed == 0) return {};
    const double available = available_memory();
    if (needed <= available) return {};
    const int k = o.lines.factors().back();
    // QString::arg fills the lowest-numbered placeholder left, so these calls fill %1 to %7 in
    // order, the last call filling the subject %7 at the front; sizes are in GB with one decimal
    // (12.34e9 gives "12.3").
    return QStringLiteral("The %7 refined %1 times need about %2 GB for %3 x %4 "
                          "cells; %5 GB are available. Give a smaller --refine%6.")
        .arg(k)
        .arg(needed / 1e9, 0, 'f', 1)
        .arg(qint64(physics::refined_size(width, height, k, o.edges).first))
        .arg(qint64(physics::refined_size(width, height, k, o.edges).second))
        .arg(available / 1e9, 0, 'f', 1)
        .arg(o.lines.extrapolate ? QStringLiteral(" (--extrapolate solves at 4K)") : QString())
        .arg(o.axisymmetric ? QStringLiteral("capacitance matrix's solves")
                            : QStringLiteral("line parameters"));
}

// The CSV holds commented header lines, then the table of lines, the pair's modes, the matrices
// and finally every level's check failures.
QByteArray line_parameters_csv(const finished_run& run)
{
    const line_results& r = line_results_of(run);
    const physics::line_parameters& p = r.parameters;
    // A frequency is present exactly when losses were computed, and it switches on the G and
    // attenuation columns.
    const bool losses = p.frequency.has_value();
    // Estimates exist only after a three-level extrapolation, and they add the error and order
    // columns.
    const bool extrapolated = !r.estimates.empty();
    std::string text =
        "# transmission-line parameters per metre of line (quasi-TEM) from the capacitance "
        "matrices C, with the dielectrics, and C0, with every dielectric replaced by vacuum\n";
    text += grid_note(r, run);
    // vacuum_solved is read from the finest level, the one whose matrices the parameters came
    // from.
    if (!r.levels.back().vacuum_solved) text += "# no dielectric: C0 = C (the vacuum solve is skipped)\n";
    text += "# L = mu0 eps0 C0^-1; line i alone, the other conductors at 0 V: L_i = 1 / (c^2 C0_ii), "
            "Z0 = 1 / (c sqrt(C_ii C0_ii)), eps_eff = C_ii / C0_ii, velocity factor = "
            "1 / sqrt(eps_eff), delay = sqrt(eps_eff) / c; c = 299792458 m/s\n";
    if (losses)
        text += "# losses at " + text_of(*p.frequency) +
                " Hz: G = 2 pi f eps0 D, D the loss matrix (C with every permittivity eps "
                "replaced by eps tan_delta, to first order); attenuation = 8.685889638 G Z / 2 "
                "dB/m. Conductor losses are not included: they need the skin effect's current "
                "distribution, which an electrostatic solution does not have\n";
    if (!p.failure.empty()) text += "# failed: " + p.failure + '\n';
    for (const std::string& note : p.notes)
        text += "# note: " + note + '\n';
    // The header grows with the same two tests as each row below, so the columns line up.
    text += "id,C_pF_per_m,C0_pF_per_m,L_nH_per_m,Z0_ohm,eps_eff,velocity_factor,delay_ps_per_m";
    if (losses) text += ",G_S_per_m,attenuation_dB_per_m";
    if (extrapolated) text += ",Z0_error_ohm,eps_eff_error,C_order,C0_order";
    text += '\n';
    for (std::size_t n = 0; n < p.lines.size(); ++n) {
        const physics::line& l = p.lines[n];
        text += std::to_string(l.id) + ',' + text_of(l.c_pf) + ',' + text_of(l.c0_pf) + ',' +
                text_of(l.l_nh) + ',' + text_of(l.z0) + ',' + text_of(l.eps_eff) + ',' +
                text_of(l.velocity_factor) + ',' + text_of(l.delay_ps);
        // With losses every line has its G and attenuation, which are read without checking.
        if (losses) text += ',' + text_of(*l.g) + ',' + text_of(*l.attenuation_db);
        if (extrapolated) {
            // The estimates are indexed in step with the lines, the n-th estimate belonging to the
            // n-th line.
            const line_results::estimate& e = r.estimates[n];
            text += ',' + text_of(e.z0_error) + ',' + text_of(e.eps_eff_error) + ',' +
                    text_of(e.c_order) + ',' + text_of(e.c0_order);
        }
        text += '\n';
    }
    if (!p.modes.empty()) {
        text += "# the pair's modes: Cs = (C11 + C22) / 2, Cm = (C12 + C21) / 2; even (both at "
                "+1 V) C = Cs + Cm, odd (+1 V and -1 V) C = Cs - Cm, the same for C0, Z = 1 / "
                "(c sqrt(C C0)), eps_eff = C / C0; common = the two against the ground, Z_even / 2; "
                "differential = between the two, 2 Z_odd (an asymmetric pair: the means of its lines)\n";
        text += "mode,C_pF_per_m,C0_pF_per_m,Z_ohm,eps_eff";
        if (losses) text += ",G_S_per_m,attenuation_dB_per_m";
        text += '\n';
        for (const physics::line_mode& m : p.modes) {
            text += std::string(m.name) + ',' + text_of(m.c_pf) + ',' + text_of(m.c0_pf) + ',' +
                    text_of(m.z) + ',' + text_of(m.eps_eff);
            if (losses) text += ',' + text_of(*m.g) + ',' + text_of(*m.attenuation_db);
            text += '\n';
        }
    }
    text += matrix_block("C in pF/m", p.c, physics::epsilon0_picofarads);
    text += matrix_block("C0 in pF/m", p.c0, physics::epsilon0_picofarads);
    // The L block is written only when L has the size of C.
    if (p.l_nh.size == p.c.size) text += matrix_block("L in nH/m", p.l_nh, 1);
    if (losses)
        text += matrix_block("G in S/m", r.d, 2 * std::numbers::pi * *p.frequency * physics::epsilon0);
    // The check failures of every level come after all the data, so a refined grid's conductor
    // mismatch shows even when the matrices are printed.
    for (const line_level& l : r.levels)
        for (const std::string& f : l.failures)
            text += "# check failed: " + f + '\n';
    return text_bytes(text);
}

// Same content as the CSV, but non-finite numbers become null and the per-line fields appear only
// where they exist.
QJsonObject lines_json(const line_results& r)
{
    const physics::line_parameters& p = r.parameters;
    QJsonObject o;
    QJsonArray factors;
    for (const line_level& l : r.levels)
        factors.append(l.factor);
    o[QStringLiteral("refinements")] = factors;
    // Read from the finest level, as in the CSV.
    o[QStringLiteral("vacuum_solved")] = r.levels.back().vacuum_solved;
    if (p.frequency) o[QStringLiteral("frequency_Hz")] = *p.frequency;
    QJsonArray lines;
    for (std::size_t n = 0; n < p.lines.size(); ++n) {
        const physics::line& l = p.lines[n];
        QJsonObject e;
        e[QStringLiteral("id")] = l.id;
        e[QStringLiteral("C_pF_per_m")] = json_number(l.c_pf);
        e[QStringLiteral("C0_pF_per_m")] = json_number(l.c0_pf);
        e[QStringLiteral("L_nH_per_m")] = json_number(l.l_nh);
        e[QStringLiteral("Z0_ohm")] = json_number(l.z0);
        e[QStringLiteral("eps_eff")] = json_number(l.eps_eff);
        e[QStringLiteral("velocity_factor")] = json_number(l.velocity_factor);
        e[QStringLiteral("delay_ps_per_m")] = json_number(l.delay_ps);
        if (l.g) e[QStringLiteral("G_S_per_m")] = json_number(*l.g);
        if (l.attenuation_db) e[QStringLiteral("attenuation_dB_per_m")] = json_number(*l.attenuation_db);
        // Error fields only for lines that have an estimate, that is, after a three-level
        // extrapolation.
        if (n < r.estimates.size()) {
            e[QStringLiteral("Z0_error_ohm")] = json_number(r.estimates[n].z0_error);
            e[QStringLiteral("eps_eff_error")] = json_number(r.estimates[n].eps_eff_error);
            e[QStringLiteral("C_order")] = json_number(r.estimates[n].c_order);
            e[QStringLiteral("C0_order")] = json_number(r.estimates[n].c0_order);
        }
        lines.append(e);
    }
    o[QStringLiteral("lines")] = lines;
    QJsonObject modes;
    for (const physics::line_mode& m : p.modes) {
        QJsonObject e;
        e[QStringLiteral("Z_ohm")] = json_number(m.z);
        e[QStringLiteral("eps_eff")] = json_number(m.eps_eff);
        if (m.attenuation_db) e[QStringLiteral("attenuation_dB_per_m")] = json_number(*m.attenuation_db);
        // Modes are keyed by their names, so "modes" is an object, not an array.
        modes[QString::fromLatin1(m.name)] = e;
    }
    // "modes" appears only when the pair's modes exist; "notes" and "failures" are always written,
    // even when empty.
    if (!p.modes.empty()) o[QStringLiteral("modes")] = modes;
    QJsonArray failures;
    if (!p.failure.empty()) failures.append(QString::fromStdString(p.failure));
    QJsonArray notes;
    for (const std::string& note : p.notes)
        notes.append(QString::fromStdString(note));
    o[QStringLiteral("notes")] = notes;
    // "failures" holds the parameters' own failure first, then each level's check failures in
    // level order.
    for (const line_level& l : r.levels)
        for (const std::string& f : l.failures)
            failures.append(QString::fromStdString(f));
    o[QStringLiteral("failures")] = failures;
    return o;
}

} // namespace marovin
