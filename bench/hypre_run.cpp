// SPDX-License-Identifier: MIT
// The solver against hypre's two multigrid preconditioners for conjugate gradients, one
// solver per process (for its peak memory), on the same discrete problem: the free cells'
// equations as the Eigen oracle assembles them (tests/support/eigen_oracle.hpp: the 5-point
// stencil with the harmonic-mean faces, fixed cells eliminated into the right-hand side, a
// symmetric positive definite matrix).
//
//   marovin_hypre_run N shapes|contrast reference          converged reference, to a file
//   marovin_hypre_run N shapes|contrast marovin|marovin2|pfmg|amg [TARGET]
//
// Problems: random electrode shapes (problems::random_shapes, seed 3, potentials up to
// 255 V), and the same with 12 random patches of relative permittivity 100 on 1
// ("contrast"). Every solver starts from 0 at the free cells.
//
// The comparison is at the same TRUE error, max |V - V_ref| <= TARGET x the largest |V| of
// a fixed cell (default 1e-8), against a reference that the solver converged to its
// rounding floor (written once per problem to $TMPDIR, then read; at N <= 400 it is checked
// against Eigen's direct solve). Each solver's own stopping tolerance runs down a ladder of
// half-decades, from 100 x TARGET, each rung a fresh solve from 0 on the same set-up, until
// the error meets the target; the time of that rung is the solve time. (The solver's
// tolerance bounds an estimate of the same error; hypre's is a relative 2-norm residual
// ||b - Ax|| / ||b||, a different measure, hence the ladder.)
//
// Times are CPU seconds of the process (each solver runs on one thread; hypre is built
// without OpenMP, and one MPI rank), steadier than the wall clock, which is printed too,
// on a shared machine. "marovin2" is the solver set up and solving on two threads
// (solve::options::threads), for which the wall clock is the measure. Set-up: the solver's constructor for this program; for hypre, the
// objects, the values handed over, assembly and the conjugate gradients' set-up with the
// preconditioner's. Peak memory: VmHWM, reset (/proc/self/clear_refs) once the problem
// and the values to hand over are in memory, printed with that baseline so that what
// the solver itself adds is the difference.
//
// hypre's settings (recommended for 2-D diffusion):
//   PFMG (Struct interface, hypre reference manual, HYPRE_StructPFMG*; hypre's examples
//   ex3 and the struct driver): one V-cycle per preconditioning, tolerance 0 and a zero
//   guess, Galerkin coarse operators (RAPType 0), symmetric red-black Gauss-Seidel
//   (RelaxType 2), one sweep before and one after, no skipped relaxation (SkipRelax 0:
//   skipping is for isotropic problems, and electrodes and permittivities make these
//   anisotropic locally).
//   BoomerAMG (IJ/ParCSR interface, hypre user manual, "BoomerAMG": "HMIS coarsening
//   combined with a distance-two interpolation (6) truncated to 4 or 5 elements per row
//   should work fairly well for two- and three-dimensional diffusion problems"): one
//   V-cycle, tolerance 0, HMIS coarsening (CoarsenType 10), extended+i interpolation
//   (InterpType 6), at most 4 weights a row (PMaxElmts 4), strength threshold 0.25 (the
//   2-D value), hybrid symmetric Gauss-Seidel (RelaxType 6, symmetric as conjugate
//   gradients need), one sweep.
#include "eigen_oracle.hpp"
#include "problems.hpp"
#include "solve/multigrid.hpp"

#include <HYPRE.h>
#include <HYPRE_krylov.h>
#include <HYPRE_parcsr_ls.h>
#include <HYPRE_struct_ls.h>
#include <mpi.h>

#include <malloc.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

using namespace marovin;
using clock_type = std::chrono::steady_clock;

double seconds_since(clock_type::time_point start)
{
    return std::chrono::duration<double>(clock_type::now() - start).count();
}

// CPU seconds of this process (every solver here runs on one thread): on a machine shared
// with other work, steadier than the wall clock.
double cpu_seconds()
{
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

// VmHWM or VmRSS of this process, in MB.
double status_mb(const char* key)
{
    std::ifstream in("/proc/self/status");
    std::string word;
    while (in >> word)
        if (word == key) {
            double kb = 0;
            in >> kb;
            return kb / 1024;
        }
    return 0;
}

// Returns what the heap freed to the system, resets VmHWM to the present VmRSS and returns
// that (without the trim, memory freed but kept by the heap would hide what a solver
// allocates in its place).
double reset_peak()
{
    malloc_trim(0);
    std::ofstream("/proc/self/clear_refs") << "5";
    return status_mb("VmRSS:");
}

problems::problem make(int n, bool contrast)
{
    problems::problem p = problems::random_shapes(n, n, 3);
    if (contrast) {
        std::mt19937_64 random(7);
        std::uniform_int_distribution<int> at(0, n - 1), size(1, std::max(1, n / 4));
        p.permittivity.assign(p.cells(), 1.0);
        for (int k = 0; k < 12; ++k) {
            const int cx = at(random), cy = at(random), r = size(random);
            for (int x = std::max(0, cx - r); x <= std::min(n - 1, cx + r); ++x)
                for (int y = std::max(0, cy - r); y <= std::min(n - 1, cy + r); ++y)
                    p.permittivity[p.at(x, y)] = 100;
        }
    }
    for (int x = 0; x < n; ++x)
        for (int y = 0; y < n; ++y)
            if (!p.is_fixed(x, y)) p.potential[p.at(x, y)] = 0;
    return p;
}

std::string reference_file(int n, const std::string& kind)
{
    const char* dir = std::getenv("TMPDIR");
    return std::string(dir ? dir : "/tmp") + "/marovin-hypre-reference-" + std::to_string(n) +
           "-" + kind + ".bin";
}

// A solver under test: set up once, then solve from 0 to a tolerance of its own into the
// full grid of potentials; returns the iterations.
struct peer {
    std::function<int(double tolerance, std::vector<double>& v)> solve;
    std::function<void()> release;
};

// --- hypre, Struct interface, PFMG-PCG --------------------------------------------------
// Grid index (i, j) = (y, x), so that a box's values, i fastest, are in the layout's order.
struct pfmg_peer {
    HYPRE_StructGrid grid{};
    HYPRE_StructStencil stencil{};
    HYPRE_StructMatrix a{};
    HYPRE_StructVector b{}, x{};
    HYPRE_StructSolver pcg{}, pfmg{};
    int n = 0;
    HYPRE_Int lower[2]{1, 1}, upper[2]{};
    std::vector<double> rhs; // interior points, layout order

    // values: 5 per interior point (centre, y-1, y+1, x-1, x+1), rhs per interior point.
    void set_up(int size, std::vector<double>& values)
    {
        n = size;
        upper[0] = upper[1] = n - 2;
        HYPRE_StructGridCreate(MPI_COMM_WORLD, 2, &grid);
        HYPRE_StructGridSetExtents(grid, lower, upper);
        HYPRE_StructGridAssemble(grid);
        HYPRE_StructStencilCreate(2, 5, &stencil);
        HYPRE_Int offsets[5][2] = {{0, 0}, {-1, 0}, {1, 0}, {0, -1}, {0, 1}};
        for (HYPRE_Int k = 0; k < 5; ++k)
            HYPRE_StructStencilSetElement(stencil, k, offsets[k]);
        HYPRE_StructMatrixCreate(MPI_COMM_WORLD, grid, stencil, &a);
        HYPRE_StructMatrixInitialize(a);
        HYPRE_Int entries[5] = {0, 1, 2, 3, 4};
        HYPRE_StructMatrixSetBoxValues(a, lower, upper, 5, entries, values.data());
        HYPRE_StructMatrixAssemble(a);
        HYPRE_StructVectorCreate(MPI_COMM_WORLD, grid, &b);
        HYPRE_StructVectorInitialize(b);
        HYPRE_StructVectorSetBoxValues(b, lower, upper, rhs.data());
        HYPRE_StructVectorAssemble(b);
        HYPRE_StructVectorCreate(MPI_COMM_WORLD, grid, &x);
        HYPRE_StructVectorInitialize(x);
        HYPRE_StructVectorSetConstantValues(x, 0);
        HYPRE_StructVectorAssemble(x);

        HYPRE_StructPCGCreate(MPI_COMM_WORLD, &pcg);
        HYPRE_StructPCGSetTwoNorm(pcg, 1);
        HYPRE_StructPCGSetRelChange(pcg, 0);
        HYPRE_StructPCGSetMaxIter(pcg, 500);
        HYPRE_StructPFMGCreate(MPI_COMM_WORLD, &pfmg);
        HYPRE_StructPFMGSetMaxIter(pfmg, 1);
        HYPRE_StructPFMGSetTol(pfmg, 0.0);
        HYPRE_StructPFMGSetZeroGuess(pfmg);
        HYPRE_StructPFMGSetRAPType(pfmg, 0);
        HYPRE_StructPFMGSetRelaxType(pfmg, 2);
        HYPRE_StructPFMGSetNumPreRelax(pfmg, 1);
        HYPRE_StructPFMGSetNumPostRelax(pfmg, 1);
        HYPRE_StructPFMGSetSkipRelax(pfmg, 0);
        HYPRE_StructPCGSetPrecond(pcg, HYPRE_StructPFMGSolve, HYPRE_StructPFMGSetup, pfmg);
        HYPRE_StructPCGSetup(pcg, a, b, x);
    }
    int solve(double tolerance, std::vector<double>& v, const std::vector<char>& free)
    {
        HYPRE_StructVectorSetConstantValues(x, 0);
        HYPRE_StructPCGSetTol(pcg, tolerance);
        HYPRE_StructPCGSolve(pcg, a, b, x);
        HYPRE_Int iterations = 0;
        HYPRE_StructPCGGetNumIterations(pcg, &iterations);
        std::vector<double> out(static_cast<std::size_t>(n - 2) * (n - 2));
        HYPRE_StructVectorGetBoxValues(x, lower, upper, out.data());
        std::size_t k = 0;
        for (int cx = 1; cx <= n - 2; ++cx)
            for (int cy = 1; cy <= n - 2; ++cy, ++k) {
                const std::size_t i = static_cast<std::size_t>(cx) * n + cy;
                if (free[i]) v[i] = out[k];
            }
        return iterations;
    }
    void release()
    {
        HYPRE_StructPCGDestroy(pcg);
        HYPRE_StructPFMGDestroy(pfmg);
        HYPRE_StructMatrixDestroy(a);
        HYPRE_StructVectorDestroy(b);
        HYPRE_StructVectorDestroy(x);
        HYPRE_StructStencilDestroy(stencil);
        HYPRE_StructGridDestroy(grid);
    }
};

// --- hypre, IJ interface, BoomerAMG-PCG -------------------------------------------------
struct amg_peer {
    HYPRE_IJMatrix a{};
    HYPRE_IJVector b{}, x{};
    HYPRE_ParCSRMatrix pa{};
    HYPRE_ParVector pb{}, px{};
    HYPRE_Solver pcg{}, amg{};
    HYPRE_BigInt size = 0;

    void set_up(const oracle::sparse_system& s, std::vector<HYPRE_Int>& counts,
                std::vector<HYPRE_BigInt>& rows, std::vector<HYPRE_BigInt>& columns,
                std::vector<double>& values)
    {
        size = s.size;
        HYPRE_IJMatrixCreate(MPI_COMM_WORLD, 0, size - 1, 0, size - 1, &a);
        HYPRE_IJMatrixSetObjectType(a, HYPRE_PARCSR);
        std::vector<HYPRE_Int> sizes(static_cast<std::size_t>(size), 5);
        HYPRE_IJMatrixSetRowSizes(a, sizes.data());
        HYPRE_IJMatrixInitialize(a);
        HYPRE_IJMatrixSetValues(a, static_cast<HYPRE_Int>(size), counts.data(), rows.data(),
                                columns.data(), values.data());
        HYPRE_IJMatrixAssemble(a);
        HYPRE_IJMatrixGetObject(a, reinterpret_cast<void**>(&pa));
        std::vector<HYPRE_BigInt> index(static_cast<std::size_t>(size));
        for (HYPRE_BigInt k = 0; k < size; ++k)
            index[static_cast<std::size_t>(k)] = k;
        const std::vector<double> zero(static_cast<std::size_t>(size), 0.0);
        HYPRE_IJVectorCreate(MPI_COMM_WORLD, 0, size - 1, &b);
        HYPRE_IJVectorSetObjectType(b, HYPRE_PARCSR);
        HYPRE_IJVectorInitialize(b);
        HYPRE_IJVectorSetValues(b, static_cast<HYPRE_Int>(size), index.data(), s.right_side.data());
        HYPRE_IJVectorAssemble(b);
        HYPRE_IJVectorGetObject(b, reinterpret_cast<void**>(&pb));
        HYPRE_IJVectorCreate(MPI_COMM_WORLD, 0, size - 1, &x);
        HYPRE_IJVectorSetObjectType(x, HYPRE_PARCSR);
        HYPRE_IJVectorInitialize(x);
        HYPRE_IJVectorSetValues(x, static_cast<HYPRE_Int>(size), index.data(), zero.data());
        HYPRE_IJVectorAssemble(x);
        HYPRE_IJVectorGetObject(x, reinterpret_cast<void**>(&px));

        HYPRE_ParCSRPCGCreate(MPI_COMM_WORLD, &pcg);
        HYPRE_PCGSetTwoNorm(pcg, 1);
        HYPRE_PCGSetMaxIter(pcg, 500);
        HYPRE_BoomerAMGCreate(&amg);
        HYPRE_BoomerAMGSetPrintLevel(amg, 0);
        HYPRE_BoomerAMGSetCoarsenType(amg, 10);
        HYPRE_BoomerAMGSetInterpType(amg, 6);
        HYPRE_BoomerAMGSetPMaxElmts(amg, 4);
        HYPRE_BoomerAMGSetStrongThreshold(amg, 0.25);
        HYPRE_BoomerAMGSetRelaxType(amg, 6);
        HYPRE_BoomerAMGSetNumSweeps(amg, 1);
        HYPRE_BoomerAMGSetTol(amg, 0.0);
        HYPRE_BoomerAMGSetMaxIter(amg, 1);
        HYPRE_PCGSetPrecond(pcg, reinterpret_cast<HYPRE_PtrToSolverFcn>(HYPRE_BoomerAMGSolve),
                            reinterpret_cast<HYPRE_PtrToSolverFcn>(HYPRE_BoomerAMGSetup), amg);
        HYPRE_ParCSRPCGSetup(pcg, pa, pb, px);
    }
    int solve(double tolerance, std::vector<double>& v, const std::vector<std::size_t>& cell)
    {
        HYPRE_ParVectorSetConstantValues(px, 0);
        HYPRE_PCGSetTol(pcg, tolerance);
        HYPRE_ParCSRPCGSolve(pcg, pa, pb, px);
        HYPRE_Int iterations = 0;
        HYPRE_PCGGetNumIterations(pcg, &iterations);
        std::vector<HYPRE_BigInt> index(static_cast<std::size_t>(size));
        for (HYPRE_BigInt k = 0; k < size; ++k)
            index[static_cast<std::size_t>(k)] = k;
        std::vector<double> out(static_cast<std::size_t>(size));
        HYPRE_IJVectorGetValues(x, static_cast<HYPRE_Int>(size), index.data(), out.data());
        for (std::size_t k = 0; k < cell.size(); ++k)
            v[cell[k]] = out[k];
        return iterations;
    }
    void release()
    {
        HYPRE_ParCSRPCGDestroy(pcg);
        HYPRE_BoomerAMGDestroy(amg);
        HYPRE_IJMatrixDestroy(a);
        HYPRE_IJVectorDestroy(b);
        HYPRE_IJVectorDestroy(x);
    }
};

int run(int argc, char** argv)
{
    const int n = argc > 1 ? std::atoi(argv[1]) : 0;
    const std::string kind = argc > 2 ? argv[2] : "";
    const std::string who = argc > 3 ? argv[3] : "";
    const double target = argc > 4 ? std::atof(argv[4]) : 1e-8;
    if (n < 8 || (kind != "shapes" && kind != "contrast") ||
        (who != "reference" && who != "marovin" && who != "marovin2" && who != "pfmg" &&
         who != "amg") ||
        !(target > 0)) {
        std::fprintf(stderr,
                     "usage: %s N shapes|contrast reference|marovin|marovin2|pfmg|amg [TARGET]\n",
                     argv[0]);
        return 2;
    }
    problems::problem p = make(n, kind == "contrast");
    const double scale = p.scale();
    const std::string file = reference_file(n, kind);

    if (who == "reference") {
        std::vector<double> v = p.potential;
        solve::options o;
        o.tolerance = 0; // to the floor
        const solve::report r = solve::multigrid_solver(p.geometry()).solve(v.data(), o);
        std::printf("%d x %d %s: reference, %d iterations, converged %s, estimated error "
                    "%.3g (%.3g of the scale)",
                    n, n, kind.c_str(), r.iterations, r.converged ? "yes" : "no",
                    r.estimated_error, r.estimated_error / scale);
        if (n <= 400) {
            const std::vector<double> eigen = oracle::solution(p.geometry(), p.potential.data());
            std::printf(", %.3g of the scale from Eigen's direct solve",
                        problems::largest_difference(v, eigen) / scale);
        }
        std::printf("\n");
        std::ofstream out(file, std::ios::binary);
        out.write(reinterpret_cast<const char*>(v.data()),
                  static_cast<std::streamsize>(v.size() * sizeof(double)));
        // Not converged at the floor (the restarts ran out) still leaves the estimate above,
        // far below any target: the reference serves as long as it is written.
        return out ? 0 : 1;
    }

    // What each solver is handed, prepared before the peak is reset.
    std::vector<char> free(p.cells(), 0);
    pfmg_peer pfmg;
    amg_peer amg;
    std::vector<double> struct_values;
    std::vector<HYPRE_Int> counts;
    std::vector<HYPRE_BigInt> rows, columns;
    std::vector<double> values;
    oracle::free_cell_system f;
    const bool ours_run = who == "marovin" || who == "marovin2";
    if (!ours_run) {
        f = oracle::assemble(p.geometry(), p.potential.data());
        for (const std::size_t i : f.cell)
            free[i] = 1;
        const std::size_t h = static_cast<std::size_t>(n);
        if (who == "pfmg") {
            const std::size_t interior = (h - 2) * (h - 2);
            struct_values.assign(5 * interior, 0.0);
            pfmg.rhs.assign(interior, 0.0);
            std::vector<long> number(p.cells(), -1);
            for (std::size_t k = 0; k < f.cell.size(); ++k)
                number[f.cell[k]] = static_cast<long>(k);
            auto point = [&](std::size_t i) { return (i / h - 1) * (h - 2) + (i % h - 1); };
            for (int x = 1; x < n - 1; ++x)
                for (int y = 1; y < n - 1; ++y)
                    if (!free[p.at(x, y)]) struct_values[5 * point(p.at(x, y))] = 1;
            for (const oracle::entry& e : f.system.entries) {
                const std::size_t i = f.cell[static_cast<std::size_t>(e.row)];
                const std::size_t j = f.cell[static_cast<std::size_t>(e.column)];
                const long d = static_cast<long>(j) - static_cast<long>(i);
                const int slot = d == 0 ? 0 : d == -1 ? 1 : d == 1 ? 2 : d < 0 ? 3 : 4;
                struct_values[5 * point(i) + static_cast<std::size_t>(slot)] += e.value;
            }
            for (std::size_t k = 0; k < f.cell.size(); ++k)
                pfmg.rhs[point(f.cell[k])] = f.system.right_side[k];
        } else {
            counts.assign(static_cast<std::size_t>(f.system.size), 0);
            for (const oracle::entry& e : f.system.entries) {
                ++counts[static_cast<std::size_t>(e.row)];
                columns.push_back(e.column);
                values.push_back(e.value);
            }
            for (HYPRE_BigInt k = 0; k < f.system.size; ++k)
                rows.push_back(k);
        }
        f.system.entries.clear();
        f.system.entries.shrink_to_fit();
    }

    const double baseline = reset_peak();
    const auto set_up_start = clock_type::now();
    const double set_up_cpu_start = cpu_seconds();
    std::unique_ptr<solve::multigrid_solver> ours;
    peer s;
    if (ours_run) {
        solve::options threads;
        threads.threads = who == "marovin2" ? 2 : 1;
        ours = std::make_unique<solve::multigrid_solver>(p.geometry(), threads);
        s.solve = [&, threads](double tolerance, std::vector<double>& v) {
            solve::options o = threads;
            o.tolerance = tolerance;
            return ours->solve(v.data(), o).iterations;
        };
        s.release = [&] { ours.reset(); };
    } else if (who == "pfmg") {
        pfmg.set_up(n, struct_values);
        s.solve = [&](double tolerance, std::vector<double>& v) {
            return pfmg.solve(tolerance, v, free);
        };
        s.release = [&] { pfmg.release(); };
    } else {
        amg.set_up(f.system, counts, rows, columns, values);
        s.solve = [&](double tolerance, std::vector<double>& v) {
            return amg.solve(tolerance, v, f.cell);
        };
        s.release = [&] { amg.release(); };
    }
    const double set_up_seconds = seconds_since(set_up_start);
    const double set_up_cpu = cpu_seconds() - set_up_cpu_start;

    std::vector<double> v = p.potential;
    std::vector<double> reference(p.cells());
    bool have_reference = false;
    double error = 0, solve_seconds = 0, solve_cpu = 0, peak = 0, tolerance = 100 * target;
    int iterations = 0;
    for (int rung = 0; rung < 24; ++rung, tolerance /= std::sqrt(10.0)) {
        v = p.potential;
        const auto solve_start = clock_type::now();
        const double solve_cpu_start = cpu_seconds();
        iterations = s.solve(tolerance, v);
        solve_seconds = seconds_since(solve_start);
        solve_cpu = cpu_seconds() - solve_cpu_start;
        if (!have_reference) { // the peak before the reference is read
            peak = status_mb("VmHWM:");
            std::ifstream in(file, std::ios::binary);
            in.read(reinterpret_cast<char*>(reference.data()),
                    static_cast<std::streamsize>(reference.size() * sizeof(double)));
            if (!in) {
                std::fprintf(stderr, "%s: cannot read the reference (run with 'reference' first)\n",
                             file.c_str());
                return 1;
            }
            have_reference = true;
        }
        error = problems::largest_difference(v, reference) / scale;
        if (error <= target) break;
    }
    s.release();
    std::printf("%d x %d %s, %s: CPU set-up %.4f s, solve %.4f s, total %.4f s (wall %.4f, "
                "%.4f, %.4f s); %d iterations at tolerance %.3g; true error %.3g of the scale "
                "(target %.3g)%s; peak memory %.0f MB over a baseline of %.0f MB: %.0f MB its "
                "own\n",
                n, n, kind.c_str(), who.c_str(), set_up_cpu, solve_cpu, set_up_cpu + solve_cpu,
                set_up_seconds, solve_seconds, set_up_seconds + solve_seconds, iterations,
                tolerance, error, target, error <= target ? "" : " NOT MET", peak, baseline,
                peak - baseline);
    return error <= target ? 0 : 1;
}

} // namespace

int main(int argc, char** argv)
{
    MPI_Init(&argc, &argv);
    HYPRE_Init();
    const int status = run(argc, argv);
    HYPRE_Finalize();
    MPI_Finalize();
    return status;
}
