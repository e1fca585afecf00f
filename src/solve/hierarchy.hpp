// SPDX-License-Identifier: MIT
// Inside the multigrid solver: the levels built once per geometry, the work arrays of one
// solve and the V-cycle. Not part of the interface.
//
// Every level is an nx x ny array of points, point (x, y) at x * ny + y, whose unknowns lie
// in 1 <= x <= nx - 2, 1 <= y <= ny - 2 (the outer ring never holds one). A vector on a level
// holds 0 (of either sign) at every point that is not an unknown, and every operator keeps it
// so.
#pragma once

#include "solve/multigrid.hpp"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <new>
#include <span>
#include <utility>
#include <vector>

namespace marovin::solve::detail {

using index = std::ptrdiff_t;

// Storage of the large arrays, always zeroed (calloc, which leaves fresh pages from the
// system as they come). From 4 MB up the whole 2 MB pages inside are, on Linux, asked to be
// huge pages: a 4000 x 4000 solve touches a gigabyte, and faulting that in 4 KB pages (each
// fault a trip through the hypervisor on the machine of docs/performance.md) took a third
// of a solve. Arrays of them are sized with resize() only, never grown.
void* allocate_big(std::size_t bytes);
void release_big(void* p, std::size_t bytes) noexcept;

template <class T> struct big_allocator {
    using value_type = T;
    big_allocator() = default;
    template <class U> big_allocator(const big_allocator<U>&) noexcept {}
    T* allocate(std::size_t n) { return static_cast<T*>(allocate_big(n * sizeof(T))); }
    void deallocate(T* p, std::size_t n) noexcept { release_big(p, n * sizeof(T)); }
    // The memory comes zeroed (fresh pages, or calloc): resize() need not write it again,
    // which would touch every page twice.
    template <class U> void construct(U*) noexcept {}
    template <class U, class... A> void construct(U* p, A&&... args)
    {
        ::new (static_cast<void*>(p)) U(std::forward<A>(args)...);
    }
    template <class U> bool operator==(const big_allocator<U>&) const noexcept { return true; }
};
template <class T> using array = std::vector<T, big_allocator<T>>;

// The finest level: the grid itself with its 5-point operator. A free cell's row is
//   (A v)_i = sum over its four faces of c_ij (v_i - v_j)
// with v_j = 0 at fixed cells (corrections vanish there).
struct fine_level {
    int nx = 0, ny = 0;
    bool unit = true;        // no permittivities: every face coefficient is exactly 1
    array<float> mask;       // 1 at a free cell, 0 at a fixed one
    array<double> cx, cy;    // faces (x, y)-(x+1, y) and (x, y)-(x, y+1), with permittivities,
                             // times face_scale
    double face_scale = 1;   // a power of two (see build()); 1 without permittivities
    std::vector<index> runs; // free cells i with runs[2k] <= i < runs[2k + 1], within columns
    array<float> inv_d;      // 1 / (sum of the four faces) at free cells, 0 at fixed ones
                             // (with permittivities; only the smoother uses it)
    // Prolongation scales of the cells (see fine_column()): 0 at fixed cells, 1 on coarse
    // points, 1 / (the sum of the faces less those across the line) between two coarse
    // points, 1 / (the sum of the faces) amid four.
    array<float> s;
};

// A coarser level: a symmetric 9-point operator, the Galerkin product P^T A P of the level
// below. Each point stores its diagonal and the couplings to four of its neighbours; the
// other four are the same numbers stored at those neighbours.
//
// The V-cycle works in single precision: the coarse operators are stored as floats (the
// Galerkin product formed in double, then rounded), and the corrections and right-hand
// sides of every level are floats. The cycle is the preconditioner: it only has to cut the
// error by the factor of ten a conjugate-gradient iteration gains, and the 6e-8 of a float
// perturbs it by nothing beside that, while halving the memory its passes stream and
// doubling the numbers a vector instruction takes. Conjugate gradients (residual, direction,
// potentials, dot products) and the coarsest exact solve stay in double. The residual
// enters the cycle scaled by a power of two (see precondition()), so that any potentials,
// not only those in a float's range, stay in range there.
struct coarse_level {
    int nx = 0, ny = 0;
    array<float> c;     // A[i][i], > 0 exactly at the unknowns
    array<float> e;     // A[i][i + ny]       (x + 1, y)
    array<float> n;     // A[i][i + 1]        (x, y + 1)
    array<float> ne;    // A[i][i + ny + 1]   (x + 1, y + 1)
    array<float> se;    // A[i][i + ny - 1]   (x + 1, y - 1)
    array<float> inv_c; // 1 / c at the unknowns, 0 elsewhere
};

// Prolongation from a coarser level to the one below it. Coarse point K = (X, Y) sits on
// fine point (2X, 2Y) and spreads to its eight fine neighbours with weights
// w[j * points + K], j over (dx, dy) = (-1,-1), (-1,0), (-1,1), (0,-1), (0,1), (1,-1),
// (1,0), (1,1) (points: of the coarse level; 0 at points that are no unknown); restriction
// is the transpose, so the V-cycle is symmetric.
struct transfer {
    array<float> w;
};

// Exact solve on the coarsest level: banded Cholesky factor of its unknowns, numbered along
// the shorter side so the band stays narrow.
struct band_cholesky {
    std::vector<index> point; // unknown k -> point on the level
    index band = 0;           // half bandwidth
    std::vector<double> l;    // row k: entries k - band .. k
};

struct hierarchy {
    fine_level fine;
    std::vector<coarse_level> coarse; // levels 1 .. L
    std::vector<transfer> transfers;  // transfers[l]: level l + 1 to level l (l >= 1; the
                                      // finest level's weights come from fine.s)
    bool direct = false;              // the coarsest level is solved exactly
    band_cholesky cholesky;
    std::size_t unknowns = 0; // free cells
};

void build(hierarchy& h, const geometry& g);

// Work arrays of one solve, carved from one block of memory (one allocation, and on Linux
// huge pages, instead of a page fault per 4 KB of each array). Every entry a solve reads it
// has written first, so a workspace may serve one solve after another.
struct workspace {
    std::span<double> r, p, zq; // conjugate gradients: residual, direction, M r and A p
    // The V-cycle's own, in single precision and scaled (see precondition()): on the grid
    // the right-hand side r * unit and the correction, on each coarse level the same.
    std::span<float> bf, zf;
    struct level {
        std::span<float> x, b;
    };
    std::vector<float> rows; // three columns of residual, on their way to the coarser level
    std::vector<level> coarse;
    std::vector<double> solve; // the coarsest solve's right-hand side
    explicit workspace(const hierarchy& h);

  private:
    array<double> memory_;
    array<float> cycle_memory_;
};

// Keeps the workspace of the last finished solve for the next one (solves running at the
// same time each get their own).
class workspace_pool {
  public:
    std::unique_ptr<workspace> take(const hierarchy& h);
    void give_back(std::unique_ptr<workspace> w);

  private:
    std::mutex mutex_;
    std::unique_ptr<workspace> spare_;
};

// z = M r: one symmetric V-cycle from z = 0 (r zero at fixed cells; z zero there on
// return), with r . z and the largest |z|. The residual goes to the coarse levels
// multiplied by `unit` and their correction comes back divided by it: a power of two that
// brings the residual's largest entries near 1 (residual_unit()), so that the coarse
// levels' floats neither overflow nor lose digits to underflow. Being a power of two it
// changes no bit of z otherwise.
struct preconditioned {
    double rz = 0, z_largest = 0;
};
preconditioned precondition(const hierarchy& h, workspace& w, const double* r, double* z,
                            double unit);

// The power of two 1 / 2^k nearest above 1 / (the largest |r_i|) (1 when r is all 0).
double residual_unit(const hierarchy& h, const double* r);

// p = z + beta p (p = z when `first`), then q = A p on the finest level (p zero at fixed
// cells; q zero there on return); returns p . q.
double direction(const hierarchy& h, double beta, bool first, const double* z, double* p,
                 double* q);

// One conjugate-gradient step: v += alpha p at free cells (fixed cells keep their bits) and
// r -= alpha q, then z = M r as precondition() does, in the same passes over the grid.
struct update_step {
    double alpha;
    const double* p;
    const double* q;
    double* v;
    double* r;
    double unit; // as precondition()'s
};
preconditioned step(const hierarchy& h, workspace& w, const update_step& u, double* z);

// r = b - A v (+ s with a source s, which may be null) from the whole grid's potentials v
// (fixed cells included), 0 at fixed cells;
// returns the largest |r_i| / d_i (d_i the sum of the cell's faces), exactly divided, and
// in *drift (unless null) the largest |r_i - r_i before| / d_i: how far the residual that
// conjugate gradients kept up to date had drifted from the one recomputed.
double residual(const hierarchy& h, const double* v, const double* source, double* r,
                double* drift = nullptr);

// r_i = d_i s_i at free cells, 0 at fixed ones, with signs s_i = +-1 from a fixed
// pseudo-random pattern: a residual of one unit of potential at every cell, of the
// random signs that rounding leaves.
void sign_pattern(const hierarchy& h, double* r);

} // namespace marovin::solve::detail
