// SPDX-License-Identifier: MIT
// The relaxation sweep's wavefront (see relax_cycle.cpp for what it computes and why it
// is bit for bit the plain sweep), written once for any register of `width` lanes. It is
// compiled twice: in relax_cycle.cpp with two lanes per SSE2 register, and in
// relax_cycle_avx2.cpp with four per AVX2 register, the latter only for processors that
// have AVX2 (chosen at run time). Everything here has internal linkage and calls nothing
// but intrinsics, so neither copy can stand in for the other at link time: an inline
// function shared by the two files could be kept in its AVX2 build and run on a processor
// without AVX2.
//
// A register type R provides, for its R::width lanes:
//   R::zero(); R::gather(at) with at[m] the address of lane m's value;
//   R::with_lane<m>(r, a): r with lane m from *a;
//   R::shift_in(a, r): (*a, r[0], ..., r[width - 2]);
//   R::shift_out(r, a): (r[1], ..., r[width - 1], *a);
//   R::store_lane<m>(a, r); R::add(r, s); R::quarter(r) (r * 0.25, exactly r / 4);
//   R::keep_if_fixed(flags, old, new): lane m of old where *flags[m], else of new, bitwise.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <utility>

namespace marovin {

// The columns of a grid of the window's height (window_height below) from column 1 up to
// the first one returned, swept in blocks of avx2_lanes with four lanes to an AVX2
// register. Only for processors with AVX2 (relax_cycle_avx2.cpp).
int sweep_avx2_blocks(double* voltage, const bool* fixed, int width);
inline constexpr int avx2_lanes = 36;

namespace {
namespace wave {

constexpr int chunk = 16; // steady steps checked for electrodes at once
static_assert(chunk % 8 == 0);

constexpr std::ptrdiff_t smaller(std::ptrdiff_t a, std::ptrdiff_t b) { return b < a ? b : a; }

// The same pointer, which the compiler cannot see through. A cell's own value is read
// through it, afresh, instead of being kept from the step before, when it was the lower
// neighbour: that would hold more values than there are registers.
inline const double* opaque(const double* p)
{
#if defined(__GNUC__)
    asm("" : "+r"(p));
#endif
    return p;
}

// The distance in cells from a cell to its right neighbour: the grid's height. Fixed at
// compile time for the window's 200-cell columns, so that every lane's cell is the step's
// cell plus a constant (an address mode of its own, no register); read at run time for
// any other height.
inline constexpr int window_height = 200; // grid_size, which relax_cycle.cpp checks
template <std::ptrdiff_t height> struct fixed_height {
    static constexpr std::ptrdiff_t column = height;
};
struct any_height {
    std::ptrdiff_t column;
};

// What the lanes of a block do at one step.
inline constexpr int no_lane = -1;
struct phase {
    int first_running;           // lanes first_running..last_running compute and store
    int last_running;            // their cells; the others have not started or are done
    // The steps taken in a loop, one for each register in turn, at which lane group g
    // (lane g of every register) starts, crosses to the next block or finishes: at turn t
    // lane g of register t starts its column (in this block or the next), or lane g of
    // register t is done. The lanes of the groups before g have done so already; those of
    // the groups after g have not.
    enum class turns : std::uint8_t { none, starting, crossing, finishing };
    turns by_turns = turns::none;
    int group = no_lane;
    bool electrodes = true;      // whether the step's cells may hold electrodes
};

// Whether a set of cells holds electrodes: the runs of `length` cells at first + k *
// stride, one for each lane k.
enum class cells_kind : std::uint8_t { free, mixed, all_fixed };

struct electrode_census {
    std::uint64_t any = 0;                 // OR of the flags, eight at a time
    std::uint64_t all = ~std::uint64_t{0}; // AND of them

    template <int lanes, int length> void add_runs(const bool* first, std::ptrdiff_t stride)
    {
        static_assert(length % 8 == 0);
        for (int k = 0; k < lanes; ++k) {
            for (int part = 0; part < length; part += 8) {
                std::uint64_t eight;
                std::memcpy(&eight, first + k * stride + part, sizeof eight);
                any |= eight;
                all &= eight;
            }
        }
    }
    cells_kind kind() const
    {
        constexpr std::uint64_t all_true = 0x0101010101010101; // eight flags holding true
        if (any == 0) return cells_kind::free;
        return all == all_true ? cells_kind::all_fixed : cells_kind::mixed;
    }
};

// Sweeps blocks of `lanes` columns side by side, each column c.column cells high, with
// R::width lanes to a register.
template <typename R, int lanes, typename Column> class wavefront {
    using reg = typename R::type;
    static constexpr int width = R::width;
    static_assert(lanes % width == 0 && lanes >= 2 * width);
    // Lane j + m * regs is lane m of register j, so that the left neighbours of register j's
    // lanes are register j - 1's last values, lane for lane.
    static constexpr int regs = lanes / width;
    // Rows checked for electrodes at each end of a block's columns around a crossing:
    // those the crossing steps visit, rounded up to whole groups of eight flags.
    static constexpr int crossing_rows = (lanes + 7) / 8 * 8;

  public:
    // Interior rows a column needs: a block's starting steps end before its first crossing
    // step, and the flags the electrode checks read lie within the block's columns or the
    // columns right of them.
    static constexpr int min_rows = crossing_rows > chunk ? crossing_rows : chunk;

  private:
    // The steps that start lane group g, one a turn (see phase::by_turns), at the start of
    // the first block.
    //
    // The steps of a block's start and end and of its crossing to the next run in loops,
    // with the turn's lanes worked out at run time, rather than one copy of the code for
    // every step: as many copies as lanes made the AVX2 form's code too large for the
    // instruction cache, which then bounded the whole sweep.
    static constexpr phase starting(int g)
    {
        return {.first_running = 0,
                .last_running = lanes - 1,
                .by_turns = phase::turns::starting,
                .group = g};
    }
    // All lanes run in one block.
    static constexpr phase steady(bool electrodes)
    {
        return {.first_running = 0, .last_running = lanes - 1, .electrodes = electrodes};
    }
    // The steps at which lane group g crosses to the next block, one a turn.
    static constexpr phase crossing(int g, bool electrodes)
    {
        return {.first_running = 0,
                .last_running = lanes - 1,
                .by_turns = phase::turns::crossing,
                .group = g,
                .electrodes = electrodes};
    }
    // The steps at which lane group g finishes, one a turn, after the last block.
    static constexpr phase finishing(int g)
    {
        return {.first_running = 0,
                .last_running = lanes - 1,
                .by_turns = phase::turns::finishing,
                .group = g};
    }

    // Each lane's last value, the upper neighbour of its current cell.
    struct lane_values {
        reg up[regs];
    };

    static std::ptrdiff_t interior_rows(Column c) { return c.column - 2; }

    // Where lane k is at a step i of phase p (at turn `turn` of a crossing group's steps):
    // v + i + lane_position<p>(k).
    template <phase p> static std::ptrdiff_t lane_position(int k, Column c, int turn)
    {
        // From row height - 1 of a column (just past its last interior row) to row 1 of the
        // column `lanes` to the right.
        const std::ptrdiff_t to_next_block = lanes * c.column - interior_rows(c);
        bool moved = false;
        if constexpr (p.by_turns == phase::turns::crossing)
            moved = k / regs < p.group || (k / regs == p.group && k % regs <= turn);
        return k * (c.column - 1) + (moved ? to_next_block : 0);
    }
    // Whether lane k may compute and store at a step of phase p (at some turn).
    template <phase p> static constexpr bool runs(int k)
    {
        if constexpr (p.by_turns == phase::turns::starting) return k / regs <= p.group;
        if constexpr (p.by_turns == phase::turns::finishing) return k / regs >= p.group;
        return p.first_running <= k && k <= p.last_running;
    }

    // Stores lane m of register j where it runs at this turn.
    template <phase p, int j, int m>
    [[gnu::always_inline]] static void store(double* cell, reg r, int turn)
    {
        constexpr bool by_turn = p.group == m && (p.by_turns == phase::turns::starting ||
                                                  p.by_turns == phase::turns::finishing);
        if constexpr (!runs<p>(j + m * regs))
            return;
        else if constexpr (by_turn) {
            if (p.by_turns == phase::turns::starting ? j <= turn : j > turn)
                R::template store_lane<m>(cell, r);
        } else
            R::template store_lane<m>(cell, r);
    }

    // One step of register j's lanes. Only the running lanes store their results; the
    // others', read from cells above or below their column (in the grid all the same), are
    // ignored. `last_before` is up[regs - 1] from before the step; `lower` holds, on entry,
    // register j + 1's lower neighbours of this step and, on return, register j's, and
    // `first_lower` register 0's.
    //
    // A lane's right neighbour is the lower neighbour of the lane right of it (one column
    // right, one row up), so only the lower ones are read from memory, except where that
    // lane is in another block: the last lane of the last register, and, when lanes are
    // crossing to the next block, the one that crossed last.
    template <int j, phase p, int... m>
    [[gnu::always_inline]] static void register_step(double* v, const double* v_for_old_values,
                                                     const bool* fixed, std::ptrdiff_t i,
                                                     lane_values& lane, reg last_before,
                                                     reg& lower, reg first_lower, Column c,
                                                     int turn, std::integer_sequence<int, m...>)
    {
        constexpr bool running = (runs<p>(j + m * regs) || ...);
        // Whether register j - 1 runs, and needs this register's lower neighbours.
        constexpr bool left_running = j > 0 && (runs<p>(j - 1 + m * regs) || ...);
        if constexpr (running || left_running) {
            double* const cell[width]{(v + i + lane_position<p>(j + m * regs, c, turn))...};
            const double* const below[width]{(cell[m] + 1)...};
            const reg own_lower = j == 0 ? first_lower : R::gather(below);
            if constexpr (!running) {
                lower = own_lower;
            } else {
                reg& up = lane.up[j];
                constexpr int group = p.group;
                if constexpr (p.by_turns == phase::turns::starting ||
                              p.by_turns == phase::turns::crossing)
                    if (j == turn) up = R::template with_lane<group>(up, cell[group] - 1);
                const reg left =
                    j == 0 ? R::shift_in(cell[0] - c.column, last_before) : lane.up[j - 1];
                reg right =
                    j == regs - 1 ? R::shift_out(first_lower, cell[width - 1] + c.column) : lower;
                if constexpr (p.by_turns == phase::turns::crossing)
                    if (j == turn)
                        right = R::template with_lane<group>(right, cell[group] + c.column);
                lower = own_lower;
                reg next = R::quarter(R::add(R::add(R::add(left, own_lower), right), up));
                if constexpr (p.electrodes) {
                    const double* const old_at[width]{
                        (v_for_old_values + i + lane_position<p>(j + m * regs, c, turn))...};
                    const bool* const flags[width]{
                        (fixed + i + lane_position<p>(j + m * regs, c, turn))...};
                    next = R::keep_if_fixed(flags, R::gather(old_at), next);
                }
                (store<p, j, m>(cell[m], next, turn), ...);
                up = next;
            }
        }
    }

    // One step of every register, from the last to the first so that up[j - 1] still holds
    // the step before's values when register j reads it. Register 0's lower neighbours are
    // read first: the last register's right neighbours are among them.
    template <phase p, int... n>
    [[gnu::always_inline]] static void step_registers(double* v, const bool* fixed,
                                                      std::ptrdiff_t i, lane_values& lane,
                                                      Column c, int turn,
                                                      std::integer_sequence<int, n...>)
    {
        const reg last_before = lane.up[regs - 1];
        const double* const v_for_old_values = opaque(v);
        const reg first_lower =
            first_lowers<p>(v, i, c, turn, std::make_integer_sequence<int, width>{});
        reg lower = first_lower; // unused by the last register
        (register_step<regs - 1 - n, p>(v, v_for_old_values, fixed, i, lane, last_before, lower,
                                        first_lower, c, turn,
                                        std::make_integer_sequence<int, width>{}),
         ...);
    }
    template <phase p, int... m>
    [[gnu::always_inline]] static reg first_lowers(double* v, std::ptrdiff_t i, Column c,
                                                   int turn, std::integer_sequence<int, m...>)
    {
        const double* const below[width]{(v + i + lane_position<p>(m * regs, c, turn) + 1)...};
        return R::gather(below);
    }

    template <phase p>
    [[gnu::always_inline]] static void step(double* v, const bool* fixed, std::ptrdiff_t i,
                                            lane_values& lane, Column c, int turn = 0)
    {
        step_registers<p>(v, fixed, i, lane, c, turn, std::make_integer_sequence<int, regs>{});
    }

    template <int g>
    [[gnu::always_inline]] static void starting_group_steps(double* v, const bool* fixed,
                                                            lane_values& lane, Column c)
    {
        for (int turn = 0; turn < regs; ++turn)
            step<starting(g)>(v, fixed, g * regs + turn, lane, c, turn);
    }
    template <int... g>
    [[gnu::always_inline]] static void starting_steps(double* v, const bool* fixed,
                                                      lane_values& lane, Column c,
                                                      std::integer_sequence<int, g...>)
    {
        (starting_group_steps<g>(v, fixed, lane, c), ...);
    }

    template <bool electrodes, int g>
    [[gnu::always_inline]] static void crossing_group_steps(double* v, const bool* fixed,
                                                            lane_values& lane, Column c)
    {
        const std::ptrdiff_t first = interior_rows(c) + g * regs;
        for (int turn = 0; turn < regs; ++turn)
            step<crossing(g, electrodes)>(v, fixed, first + turn, lane, c, turn);
    }
    template <bool electrodes, int... g>
    static lane_values crossing_steps(double* v, const bool* fixed, lane_values lane, Column c,
                                      std::integer_sequence<int, g...>)
    {
        (crossing_group_steps<electrodes, g>(v, fixed, lane, c), ...);
        return lane;
    }

    // The last turn of the last group would have every lane done: it is left out.
    template <int g>
    [[gnu::always_inline]] static void finishing_group_steps(double* v, const bool* fixed,
                                                             lane_values& lane, Column c)
    {
        const std::ptrdiff_t first = interior_rows(c) + g * regs;
        const int turns = g == width - 1 ? regs - 1 : regs;
        for (int turn = 0; turn < turns; ++turn)
            step<finishing(g)>(v, fixed, first + turn, lane, c, turn);
    }
    template <int... g>
    [[gnu::always_inline]] static void finishing_steps(double* v, const bool* fixed,
                                                       lane_values& lane, Column c,
                                                       std::integer_sequence<int, g...>)
    {
        (finishing_group_steps<g>(v, fixed, lane, c), ...);
    }

    template <int... m>
    static reg values_at(const double* v, std::ptrdiff_t i, int j, Column c,
                         std::integer_sequence<int, m...>)
    {
        const double* const at[width]{(v + i + (j + m * regs) * (c.column - 1))...};
        return R::gather(at);
    }

    // The steady steps of a block, `chunk` steps at a time, each chunk the fastest way
    // its cells allow: without a select where they hold no electrode, not at all where
    // they are all electrodes.
    static lane_values steady_steps(double* v, const bool* fixed, lane_values lane, Column c)
    {
        const std::ptrdiff_t rows = interior_rows(c);
        for (std::ptrdiff_t first = lanes; first < rows; first += chunk) {
            const std::ptrdiff_t end = smaller(first + chunk, rows);
            electrode_census cells; // of a whole chunk, also where the block ends sooner
            cells.add_runs<lanes, chunk>(fixed + first, c.column - 1);
            switch (cells.kind()) {
            case cells_kind::free:
                for (std::ptrdiff_t i = first; i < end; ++i)
                    step<steady(false)>(v, fixed, i, lane, c);
                break;
            case cells_kind::mixed:
                for (std::ptrdiff_t i = first; i < end; ++i)
                    step<steady(true)>(v, fixed, i, lane, c);
                break;
            case cells_kind::all_fixed:
                // Nothing changes; the lanes pick up where the chunk's last step leaves them.
                for (int j = 0; j < regs; ++j)
                    lane.up[j] = values_at(v, end - 1, j, c, std::make_integer_sequence<int, width>{});
                break;
            }
        }
        return lane;
    }

  public:
    // Sweeps `blocks` blocks of `lanes` columns, the first block's first column starting
    // at cell v (row 1) with its electrode flags at `fixed`.
    static void sweep(double* v, const bool* fixed, int blocks, Column c)
    {
        lane_values lane;
        for (reg& up : lane.up)
            up = R::zero(); // each lane reads its border cell as it starts
        constexpr auto groups = std::make_integer_sequence<int, width>{};
        starting_steps(v, fixed, lane, c, groups);

        const std::ptrdiff_t block_size = lanes * c.column;
        const std::ptrdiff_t rows = interior_rows(c);
        for (int b = 0; b < blocks; ++b) {
            double* const vb = v + b * block_size;
            const bool* const fb = fixed + b * block_size;
            lane = steady_steps(vb, fb, lane, c);
            if (b + 1 == blocks) {
                finishing_steps(vb, fb, lane, c, groups);
                break;
            }
            // The last rows of this block's columns and the first rows of the next block's.
            electrode_census cells;
            cells.add_runs<lanes, crossing_rows>(fb + rows - crossing_rows, c.column);
            cells.add_runs<lanes, crossing_rows>(fb + block_size, c.column);
            if (cells.kind() == cells_kind::free)
                lane = crossing_steps<false>(vb, fb, lane, c, groups);
            else
                lane = crossing_steps<true>(vb, fb, lane, c, groups);
        }
    }
};

// As many blocks of `lanes` columns as fit from column x on, of a grid `width` columns
// wide stored from `voltage` and `fixed` on; returns the first column left over.
template <typename R, int lanes, typename Column>
int sweep_blocks(double* voltage, const bool* fixed, int width, int x, Column c)
{
    const int blocks = (width - 1 - x) / lanes;
    if (blocks > 0) {
        const std::ptrdiff_t first = x * c.column + 1; // row 1 of column x
        wavefront<R, lanes, Column>::sweep(voltage + first, fixed + first, blocks, c);
    }
    return x + blocks * lanes;
}

} // namespace wave
} // namespace
} // namespace marovin
