// SPDX-License-Identifier: MIT
// The converged solution of the discrete field problem on a W x H grid: the 5-point
// stencil (flux-conserving, with each face's permittivity the harmonic mean of its two
// cells when permittivities are given), electrode cells and the border ring fixed at
// their potentials, every other cell free. Plain C++, no Qt.
//
// Layout: cell (x, y) is element x * height + y (x outer, y inner), as in the grids.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <vector>

namespace marovin::solve {

// What lies beyond one side of the picture (solve/edges.hpp turns a picture with other
// edges than grounded ones into a larger grid with a grounded ring):
//   grounded: the picture's outermost row of cells on that side is an electrode at its
//             potential (0 as the grids give it): the grounded box;
//   mirror:   a plane of symmetry along the outer face of the outermost cells: no flux
//             crosses it, and the picture is one half of a problem symmetric about it;
//   open:     unbounded space with no other conductor.
enum class edge_kind { grounded, open, mirror };

struct edge_sides {
    edge_kind left = edge_kind::grounded;   // x = 0
    edge_kind top = edge_kind::grounded;    // y = 0
    edge_kind right = edge_kind::grounded;  // x = W - 1
    edge_kind bottom = edge_kind::grounded; // y = H - 1
    bool all_grounded() const
    {
        return left == edge_kind::grounded && top == edge_kind::grounded &&
               right == edge_kind::grounded && bottom == edge_kind::grounded;
    }
    bool any(edge_kind k) const { return left == k || top == k || right == k || bottom == k; }
    bool operator==(const edge_sides&) const = default;
};

// The geometry of a problem: which cells are fixed and, optionally, the relative
// permittivity of every cell. The border ring (x = 0, x = W - 1, y = 0, y = H - 1) is
// always fixed, whatever `fixed` says there.
struct geometry {
    int width = 0;
    int height = 0;
    const bool* fixed = nullptr;          // W * H flags: true marks an electrode (null: none)
    const double* permittivity = nullptr; // W * H relative permittivities (finite, > 0; usually
                                          // >= 1), or null for 1 everywhere
    // The face coefficients themselves, both or neither: face_x[x * H + y] for the face
    // (x, y)-(x + 1, y), face_y[x * H + y] for (x, y)-(x, y + 1) (finite, >= 0; entries past
    // the last column or row unused). They replace the permittivity rule of
    // solve/stencil.hpp; edges.hpp makes them (0 across a mirror plane, anisotropic in the
    // stretched layer of open edges). A free cell needs a positive face.
    const double* face_x = nullptr;
    const double* face_y = nullptr;
    // The edges of the picture. The solver and the sweeps take grounded edges only (a
    // grid's ring is fixed); solve::extend() makes the grid that carries other edges.
    edge_sides edges{};
    // How the coarse levels' interpolation treats a point that lies between a coarse point
    // holding an unknown and one holding none (a fixed cell's). false: the point's couplings
    // towards the one holding none are left out, and the point takes less than the whole of
    // its other neighbour's value. true: they are lumped into its diagonal, as the couplings
    // across the line are, so that where those couplings lead to cells that are not fixed the
    // point takes the whole value (up to its faces to fixed cells). It matters where free cells
    // meet fixed ones along a staircase through faces much weaker than their own: the far
    // ring of open edges behind its circle, which left alone takes the iterations from 11 to
    // 20-36 (docs/solver.md, section 13). solve::extend() sets it when there is a far ring;
    // the solution is the same either way (to the tolerance), the bits are not.
    bool lump_towards_fixed = false;
    // Faces that depend on the column only, given once per column instead of face_x, face_y
    // (both or neither, and not with face_x): column_face_x[x] is every face (x, y)-(x + 1, y)
    // of column x, column_face_y[x] every face (x, y)-(x, y + 1) (W values each, finite,
    // >= 0; column_face_x[W - 1] unused). The section of a body of revolution without
    // dielectrics has such faces (solve/axisymmetric.hpp); the same faces as tables give the
    // same bits.
    const double* column_face_x = nullptr;
    const double* column_face_y = nullptr;
};

struct options {
    // Stop when both the largest residual, measured as a change of potential (the residual
    // of a cell divided by the sum of its face coefficients), and the estimated error are at
    // most tolerance times the scale: the largest |potential| of a fixed cell (1 when every
    // fixed cell is at 0). A tolerance finer than double precision attains on this grid
    // stops at the attainable floor instead (see report::tolerance_below_floor).
    double tolerance = 1e-12;
    // Conjugate-gradient iterations at most (each one V-cycle).
    int max_iterations = 200;
    // Called after every iteration with the iterations done and the estimated error
    // relative to the scale (what the stopping rule compares with the tolerance), from the
    // solving thread; none: not called.
    std::function<void(int iterations, double relative_estimate)> progress;
    // Asked after every iteration, from the solving thread; when it says true the solve ends
    // there, with report::stopped set and the potentials as far as they got. None: never.
    std::function<bool()> stop;
    // The threads a solve runs on (the calling one and threads - 1 more; less than 1 counts
    // as 1). The passes over every level (the grid or a coarser one) of at least
    // `threaded_points` points are split among them in strips of columns; smaller levels
    // stay on the calling thread. Every result has the same bits for any number of threads:
    // each value is formed from the same values in the same order, and sums are added column
    // by column in the order of the columns (docs/solver.md, section 16).
    int threads = 1;
    std::size_t threaded_points = default_threaded_points;
    // When > 0, the solve stops on the error's energy instead of the conditions of
    // `tolerance`: when the estimated ||e||_A = sqrt(e' A e) is at most this (absolute), e the
    // error V - V_exact of the free cells and A the operator in the faces' own units, so that
    // e' A e = sum over the faces c (e_a - e_b)^2 (twice the field energy of the error, per
    // eps0 with relative permittivities; units of potential times sqrt(face)). A quantity
    // bilinear in two such solutions, read with the residual's correction, is then off by at
    // most the product of their two bounds (capacitance.hpp). The estimate is
    // sqrt(2 r'Mr / theta): r'Mr >= theta_min r'A^-1 r since the preconditioned spectrum lies
    // in [theta_min, 1], theta the smallest Ritz value (an upper bound of theta_min, soon
    // close), 2 a margin for it. No attainable floor is applied: ask for no less than about
    // 1e-9 of sqrt(the faces' sum) times the scale. The returned potentials are checked with
    // the recomputed residual, preconditioned once more.
    double energy_tolerance = 0;
    // When not null: W * H values that receive the residual of the returned potentials,
    // r = b - A V (+ s), at the free cells, in the faces' own units (the charge a cell would
    // need to be in balance, per eps0), and 0 at fixed cells.
    double* residual = nullptr;
    // Measured on 2 shared processors (docs/performance.md, "Two threads"): two threads took
    // 1.27x one's wall time at 300 x 300 (every pass handed over costs a wake-up), 0.93-0.99x
    // at 400 x 400 and 0.77x at 500 x 500.
    static constexpr std::size_t default_threaded_points = 160000;
};

struct report {
    int iterations = 0;
    // The largest residual of a free cell as a change of potential, absolute and relative
    // to the scale, recomputed from the returned potentials.
    double residual = 0;
    double relative_residual = 0;
    // Estimated largest |V - V_exact| of any cell against the exact discrete solution, in
    // units of potential, and the attainable floor: the error that rounding to double
    // precision leaves on this grid, below which no tolerance can be met.
    double estimated_error = 0;
    double attainable_error = 0;
    // With options::energy_tolerance: the estimated ||V - V_exact||_A (see there); 0 otherwise.
    double energy_error = 0;
    // The residual and the estimated error met the tolerance, or the attainable floor when
    // the tolerance asked for less than that (with options::energy_tolerance: energy_error
    // met it).
    bool converged = false;
    // The tolerance asked for less than the attainable floor; the solve stopped there.
    bool tolerance_below_floor = false;
    // options::stop ended the solve.
    bool stopped = false;
};

// Set up once per geometry (multigrid hierarchy, coefficients); solves for any fixed
// potentials. Deterministic: the same input gives the same bits on every run.
//
// Method (docs/solver.md): conjugate gradients in double, preconditioned by one symmetric
// multigrid V-cycle in single precision: red-black Gauss-Seidel on the grid,
// operator-dependent prolongation, Galerkin coarse operators, four-colour Gauss-Seidel on
// the coarse levels and a banded Cholesky solve on the coarsest. The geometry is copied: its
// arrays need not outlive the set-up.
// Throws std::invalid_argument for a negative size, a permittivity that is not a finite
// positive number, a face that is not finite and >= 0, a free cell whose faces are all 0, or
// an edge that is not grounded (solve it on solve::extend()'s grid).
class multigrid_solver {
  public:
    explicit multigrid_solver(const geometry& g);
    // The same, setting up on o.threads threads, its passes over levels of at least
    // o.threaded_points points split among them (the other options are the solves'). The
    // same bits as on one thread.
    multigrid_solver(const geometry& g, const options& o);
    ~multigrid_solver();
    multigrid_solver(multigrid_solver&&) noexcept;
    multigrid_solver& operator=(multigrid_solver&&) noexcept;

    // `potential` (W * H values): on entry the fixed cells' potentials and a starting
    // guess for the free cells; on return the converged solution. Fixed cells are never
    // changed. Throws std::invalid_argument when a potential is not finite. Safe to call
    // from several threads at once (each solve has its own work arrays).
    report solve(double* potential, const options& o = {}) const;

    // The same with a source term: a free cell's equation becomes
    //   sum over its four faces of c_ij (V_j - V_i) + source_i = 0,
    // so the residual is r = b - A V + s (source: W * H values, read at free cells only;
    // null for none, which gives the bits of the overload above). The scale of the
    // tolerance is still the fixed cells' largest |potential| (1 when all are 0). Throws
    // std::invalid_argument when a free cell's source is not finite.
    report solve(double* potential, const double* source, const options& o = {}) const;

    // The same with one conductor floating: the fixed cells `ring` (x * H + y; at least one,
    // none with a face to another fixed cell) share one unknown potential, and their total
    // charge, sum over the faces c from a ring cell to a free cell of c (V_ring - V_free), is
    // `charge` (in the faces' units: Q / eps0 with relative permittivities). On entry
    // *ring_potential is the starting guess; on return it holds the potential found, and so
    // do the ring's cells in `potential` (the only fixed cells changed). The far ring of open
    // edges (solve/edges.hpp) is such a conductor, uncharged.
    //
    // Method: the same conjugate gradients on the system bordered by the ring's potential,
    //     [ A   -g ] [ V   ]   [ b ]
    //     [ -g'  s ] [ phi ] = [ Q ],    g_i = the faces from free cell i to the ring, s = sum g,
    // symmetric positive definite when some other fixed cell has a face to the free cells;
    // preconditioned by the block factorisation with the V-cycle M in place of A^-1: the
    // ring's row sees the Schur complement s - g'Mg (> 0, as M <= A^-1) and the cells the
    // vector Mg, both from one V-cycle at the start. One solve instead of the two that
    // superposition (V0 and the ring at 1) takes, and the stopping rule and the error
    // estimate are those above, over the cells and the ring's potential together. When
    // no other fixed cell has a face to the free cells the ring reaches, the potential is
    // not determined: the report says 0 iterations and not converged, and nothing but the
    // ring's cells (set to the guess) changed.
    // Throws std::invalid_argument as solve() does, and for a ring cell out of range, not
    // fixed, or with a face to another fixed cell, or a charge that is not finite.
    report solve_floating(double* potential, const std::vector<std::size_t>& ring, double charge,
                          double* ring_potential, const options& o = {}) const;

  private:
    struct impl;
    std::unique_ptr<impl> impl_;
};

} // namespace marovin::solve
