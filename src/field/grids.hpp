// SPDX-License-Identifier: MIT
// The field problem's whole state and the procedures that compute on it.
//
// Cell (x, y): x is the column 0..199 from the left, y the row 0..199 from the top,
// the same as pixel (x, y) of the pictures. Every grid is indexed [x][y], and every
// scan runs x in the outer loop and y in the inner loop.
#pragma once

#include <array>
#include <cstdint>
#include <functional>

namespace marovin {

inline constexpr int grid_size = 200;
inline constexpr int last_cell = grid_size - 1;

template <typename T> using grid_of = std::array<std::array<T, grid_size>, grid_size>;

// One set of grids lives for the whole process; nothing copies it.
struct grids {
    grids() = default;
    grids(const grids&) = delete;
    grids& operator=(const grids&) = delete;

    // Potential of each cell. Electrodes hold -255..255; free cells start in [-255, 255).
    grid_of<double> voltage_grid{};
    // True marks an electrode, whose potential no sweep changes.
    grid_of<bool> fixed_grid{};
    // Magnitude of the field (potential per cell), as last computed.
    grid_of<double> field_grid{};
};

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

// The colour shown at pixel (x, y) of the source picture, x and y in 0..199.
using picture_reader = std::function<colour_value(int x, int y)>;

// Sets voltage_grid and fixed_grid from the source picture:
//  - exactly white: free cell at 510 (r - 0.5), one draw r per white cell in scan order;
//  - pure red (R > 0, G = B = 0): electrode at R;
//  - pure blue (R = G = 0, B > 0): electrode at -B;
//  - any other colour, black included: electrode at 0.
// The border ring then becomes free cells at 0 whatever the picture shows there.
// field_grid is left as it was.
void initialise_arrays(grids& g, const picture_reader& get_pixel, uniform_random& random);

// One Gauss-Seidel sweep in place over the interior cells 1..198, x outer, y inner:
// every free cell becomes (((left + lower) + right) + upper) / 4.
void relax_cycle(grids& g);

// field_grid = sqrt(ex^2 + ey^2) in every free interior cell, with each component the
// mean of the forward and backward differences, ((V+ - V) + (V - V-)) / 2, evaluated in
// that form. Border and electrode cells get 0.
void calculate_field_strength(grids& g);

} // namespace marovin
