// SPDX-License-Identifier: MIT
// The work arrays of one multigrid solve, and the pool that keeps them between solves.
// Not part of the interface.
#pragma once

#include "solve/hierarchy.hpp"
#include "solve/team.hpp"

#include <memory>
#include <mutex>
#include <span>
#include <vector>

namespace marovin::solve::detail {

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
    std::vector<level> coarse;
    std::vector<double> solve; // the coarsest solve's right-hand side

    // Splitting a pass among threads (kernels.cpp): the threads, and a level's passes are
    // split when it has at least `threaded_points` points (and columns enough for them).
    team crew;
    std::size_t threaded_points = 0;
    // Of each thread: three columns of residual on their way to the coarser level, and the
    // largest values (of |z|, or of the residual and its drift) over its columns.
    struct own {
        std::vector<float> rows;
        double largest = 0, moved = 0;
    };
    std::vector<own> threads;
    // A sum's terms of each column of the grid, added in the order of the columns once
    // every thread has formed its own.
    std::vector<double> column_sums;

    explicit workspace(const hierarchy& h);
    // Makes the team `count` threads strong (at least 1, and no more than the grid has
    // strips of columns for).
    void use_threads(int count, std::size_t from_points);

  private:
    std::size_t ny_ = 0;
    bool touched_ = false;
    array<double> memory_;
    array<float> cycle_memory_;
};

// Keeps the workspaces of finished solves for the next ones: solves running at the same
// time each get their own, and as many as have run at once are kept (several conductors
// solved on threads of their own take one each, round after round, without allocating).
class workspace_pool {
  public:
    std::unique_ptr<workspace> take(const hierarchy& h);
    void give_back(std::unique_ptr<workspace> w);

  private:
    std::mutex mutex_;
    std::vector<std::unique_ptr<workspace>> spares_;
};

} // namespace marovin::solve::detail
