// SPDX-License-Identifier: MIT
// The line parameters of one picture in a process of its own, for their time: an N x N
// picture of an edge-coupled pair of strips on a substrate in a grounded box (two signal
// conductors), as marovin-batch --line-parameters solves it:
//   grid         C (with the substrate) and C0 (vacuum) on the picture's own grid
//   refine K     the same on the picture refined K times
//   extrapolate  K, 2K and 4K, against one solve at 4K alone (the ratio the issue bounds)
// Prints the seconds of each part (wall clock) and the ratios; scripts/bench.sh can run it,
// docs/performance.md lists what it printed.
//
//   marovin_lines_run N grid|refine|extrapolate [K]
#include "physics/capacitance.hpp"
#include "physics/conductors.hpp"
#include "physics/lines.hpp"
#include "physics/refine.hpp"
#include "problems.hpp"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

using namespace marovin;

double seconds_since(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Two strips N/8 wide, N/16 apart, a pixel thick, on a substrate of eps 4.4 N/8 thick over
// the box's bottom.
problems::problem pair(int n)
{
    problems::problem p(n, n);
    p.permittivity.assign(p.cells(), 1.0);
    const int top = n - 1 - n / 8;
    for (int x = 1; x < n - 1; ++x)
        for (int y = top; y < n - 1; ++y)
            p.permittivity[p.at(x, y)] = 4.4;
    const int w = n / 8, s = n / 16, left = n / 2 - s / 2 - w;
    p.rectangle(left, top - 1, left + w - 1, top - 1, 1);
    p.rectangle(left + w + s, top - 1, left + 2 * w + s - 1, top - 1, 1);
    return p;
}

struct timed {
    physics::line_parameters lines;
    double seconds = 0;
};

// C and C0 of a cell view, and the line parameters.
timed both_matrices(const physics::cell_view& with, const physics::cell_view& vacuum)
{
    const auto start = std::chrono::steady_clock::now();
    const physics::conductor_map map = physics::find_conductors(with);
    const physics::capacitance_matrix c = physics::capacitance(with, map);
    const physics::capacitance_matrix c0 = physics::capacitance(vacuum, map);
    timed t{physics::line_parameters_of(physics::matrix_of(c), physics::matrix_of(c0)), 0};
    t.seconds = seconds_since(start);
    return t;
}

timed refined(const problems::problem& p, int k)
{
    const auto start = std::chrono::steady_clock::now();
    const physics::refined_grid r = physics::refine(p.view(), k);
    const physics::refined_grid r0 = physics::refine(p.view(), k, true);
    timed t = both_matrices(r.view(), r0.view());
    t.seconds = seconds_since(start);
    return t;
}

void print(const char* what, const timed& t)
{
    std::printf("%-14s Z0 %.4f ohm, Z_odd %.4f, Z_even %.4f, eps_eff %.4f: %.3f s\n", what,
                t.lines.lines.at(0).z0, t.lines.modes.at(1).z, t.lines.modes.at(0).z,
                t.lines.lines.at(0).eps_eff, t.seconds);
}

} // namespace

int main(int argc, char** argv)
{
    const int n = argc > 2 ? std::atoi(argv[1]) : 0;
    const std::string how = argc > 2 ? argv[2] : "";
    const int k = argc > 3 ? std::atoi(argv[3]) : 1;
    if (n < 32 || (how != "grid" && how != "refine" && how != "extrapolate") || k < 1 || k > 16) {
        std::fprintf(stderr, "usage: %s N grid|refine|extrapolate [K]\n", argv[0]);
        return 2;
    }
    const problems::problem p = pair(n);
    if (how == "grid") {
        physics::cell_view vacuum = p.view();
        vacuum.permittivity = nullptr;
        print("grid", both_matrices(p.view(), vacuum));
    } else if (how == "refine") {
        print(("refine " + std::to_string(k)).c_str(), refined(p, k));
    } else {
        const auto start = std::chrono::steady_clock::now();
        timed levels[3] = {refined(p, k), refined(p, 2 * k), refined(p, 4 * k)};
        const double all = seconds_since(start);
        for (int i = 0; i < 3; ++i)
            print(("K = " + std::to_string(k << i)).c_str(), levels[i]);
        const physics::extrapolated z = physics::richardson(
            levels[0].lines.lines[0].z0, levels[1].lines.lines[0].z0, levels[2].lines.lines[0].z0);
        std::printf("extrapolated Z0 %.4f ohm (order %.2f, error %.2g); %.3f s in all, %.2f times "
                    "the finest level alone\n",
                    z.value, z.order, z.error, all, all / levels[2].seconds);
    }
    return 0;
}
