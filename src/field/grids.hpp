// SPDX-License-Identifier: MIT
// The field problem's whole state and the procedures that compute on it.
//
// Cell (x, y): x is the column 0..width-1 from the left, y the row 0..height-1 from the
// top, the same as pixel (x, y) of the pictures. Every grid is indexed [x][y], and every
// scan runs x in the outer loop and y in the inner loop. The window's grids are
// 200 x 200; other programs may use any width and height of at least 1.
#pragma once

#include <algorithm>
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <stdexcept>

namespace marovin {

// The window's grids: 200 x 200 cells, one per pixel of its pictures.
inline constexpr int grid_size = 200;
inline constexpr int last_cell = grid_size - 1;

// A width x height grid stored column after column in one contiguous block: cell (x, y)
// is element x * height + y of data(), so a scan with x outer and y inner walks memory in
// order. g[x] is column x (so g[x][y] is cell (x, y)), and g(x, y) the same cell. Copies
// take the other grid's size; there is no empty grid.
template <typename T> class grid_of {
  public:
    // Every cell T{} (0, false). Throws std::invalid_argument unless both sizes are at
    // least 1, std::bad_alloc when the cells do not fit in memory.
    explicit grid_of(int width = grid_size, int height = grid_size)
        : width_(width), height_(height), cells_(allocate(width, height))
    {
    }
    grid_of(const grid_of& other) : grid_of(other.width_, other.height_)
    {
        std::copy_n(other.data(), other.size(), data());
    }
    grid_of& operator=(const grid_of& other)
    {
        if (this == &other) return *this;
        if (size() != other.size()) cells_ = allocate(other.width_, other.height_);
        width_ = other.width_;
        height_ = other.height_;
        std::copy_n(other.data(), other.size(), data());
        return *this;
    }
    ~grid_of() = default;

    int width() const { return width_; }
    int height() const { return height_; }
    // width * height cells.
    std::size_t size() const { return std::size_t(width_) * std::size_t(height_); }

    T* data() { return cells_.get(); }
    const T* data() const { return cells_.get(); }
    // Every cell in memory order: (0, 0), (0, 1), ..., (0, height - 1), (1, 0), ...
    T* begin() { return data(); }
    T* end() { return data() + size(); }
    const T* begin() const { return data(); }
    const T* end() const { return data() + size(); }

    // Column x: height cells, y = 0 at the top.
    std::span<T> operator[](int x)
    {
        assert(0 <= x && x < width_);
        return {data() + std::ptrdiff_t(x) * height_, std::size_t(height_)};
    }
    std::span<const T> operator[](int x) const
    {
        assert(0 <= x && x < width_);
        return {data() + std::ptrdiff_t(x) * height_, std::size_t(height_)};
    }
    T& operator()(int x, int y)
    {
        assert(contains(x, y));
        return cells_[std::size_t(std::ptrdiff_t(x) * height_ + y)];
    }
    const T& operator()(int x, int y) const
    {
        assert(contains(x, y));
        return cells_[std::size_t(std::ptrdiff_t(x) * height_ + y)];
    }

    bool contains(int x, int y) const { return 0 <= x && x < width_ && 0 <= y && y < height_; }
    void fill(const T& value) { std::fill(begin(), end(), value); }

    // Same size and every cell == (as for std::array: a NaN differs from itself, -0 == 0).
    friend bool operator==(const grid_of& a, const grid_of& b)
    {
        return a.width_ == b.width_ && a.height_ == b.height_ &&
               std::equal(a.begin(), a.end(), b.begin());
    }

  private:
    static std::unique_ptr<T[]> allocate(int width, int height)
    {
        if (width < 1 || height < 1)
            throw std::invalid_argument("a grid needs a width and a height of at least 1");
        return std::make_unique<T[]>(std::size_t(width) * std::size_t(height));
    }

    int width_;
    int height_;
    std::unique_ptr<T[]> cells_; // bools too are one per byte, so data() is a plain array
};

// One set of grids, all three of the same size, lives as long as the problem it holds;
// nothing copies it.
struct grids {
    // Every cell at potential 0, free, with field 0: the window's 200 x 200 unless told
    // otherwise. Throws std::invalid_argument unless both sizes are at least 1.
    explicit grids(int width = grid_size, int height = grid_size);
    grids(const grids&) = delete;
    grids& operator=(const grids&) = delete;

    int width() const { return voltage_grid.width(); }
    int height() const { return voltage_grid.height(); }

    // Potential of each cell. Electrodes hold -255..255; free cells start in [-255, 255).
    grid_of<double> voltage_grid;
    // True marks an electrode, whose potential no sweep changes.
    grid_of<bool> fixed_grid;
    // Magnitude of the field (potential per cell), as last computed.
    grid_of<double> field_grid;
};

// Throws std::invalid_argument when g's three grids are not all of one size (one was
// assigned from grids of another size). Every procedure on grids checks this first, so
// none reads or writes outside a grid.
void require_matching_sizes(const grids& g);

// Colour value: R + 256 G + 65536 B as a 32-bit signed integer; black 0, white 16777215.
using colour_value = std::int32_t;
inline constexpr colour_value black = 0;
inline constexpr colour_value white = 0xFFFFFF;

// The components of a colour value, each from the 32-bit signed value with quotients
// truncated toward zero (so -1 has red 255, green 0 and blue 0).
constexpr std::uint8_t red_of(colour_value c) { return static_cast<std::uint8_t>(c & 255); }
constexpr std::uint8_t green_of(colour_value c)
{
    return static_cast<std::uint8_t>((c / 256) & 255);
}
constexpr std::uint8_t blue_of(colour_value c)
{
    return static_cast<std::uint8_t>((c / 65536) & 255);
}

class uniform_random;

// The colour shown at pixel (x, y) of the source picture, for every cell of the grids.
using picture_reader = std::function<colour_value(int x, int y)>;

// Sets voltage_grid and fixed_grid from the source picture, reading every cell of g's
// size, x outer and y inner:
//  - exactly white: free cell at 510 (r - 0.5), one draw r per white cell in scan order;
//  - pure red (R > 0, G = B = 0): electrode at R;
//  - pure blue (R = G = 0, B > 0): electrode at -B;
//  - any other colour, black included: electrode at 0.
// The border ring (x = 0, x = width - 1, y = 0, y = height - 1) then becomes free cells at
// 0 whatever the picture shows there. field_grid is left as it was.
void initialise_arrays(grids& g, const picture_reader& get_pixel, uniform_random& random);

// One Gauss-Seidel sweep in place over the interior cells (1..width-2, 1..height-2), x
// outer, y inner: every free cell becomes (((left + lower) + right) + upper) / 4. Grids
// narrower or lower than 3 cells have no interior and are left as they are.
void relax_cycle(grids& g);

// field_grid = sqrt(ex^2 + ey^2) in every free interior cell, with each component the
// mean of the forward and backward differences, ((V+ - V) + (V - V-)) / 2, evaluated in
// that form. Border and electrode cells get 0.
void calculate_field_strength(grids& g);

// The largest |after - before| over all cells (a NaN difference counts as 0). Throws
// std::invalid_argument when the grids differ in size.
double largest_change(const grid_of<double>& before, const grid_of<double>& after);
// The same over `cells` values in any storage: how far the last sweep moved the potentials,
// for the window's convergence figures and the batch's runs alike.
double largest_change(const double* before, const double* after, std::size_t cells);

} // namespace marovin
