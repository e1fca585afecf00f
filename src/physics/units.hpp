// SPDX-License-Identifier: MIT
// Physical units for the cell-based results. Plain C++, no Qt.
//
// The solver works in cells and colour steps: lengths in cells, potentials in colour
// steps (an electrode's colour intensity), fields in steps per cell, charges and
// capacitances per unit length in units of eps0. A cell size in metres and a volt scale
// (volts per colour step) turn them into SI units.
#pragma once

#include <string>
#include <string_view>

namespace marovin::physics {

inline constexpr double epsilon0 = 8.8541878128e-12; // F/m, vacuum permittivity (CODATA 2018)
inline constexpr double epsilon0_picofarads = 8.8541878128; // the same in pF/m

// A number read from a command-line text, or why it could not be read.
struct quantity {
    double value = 0;
    std::string error; // empty when the text was read
    bool ok() const { return error.empty(); }
};

// A length with its unit: a decimal number ("0.1", "1e-3", "2.5E2"), optional blanks,
// then one of m, cm, mm, um, µm (micro sign or Greek mu), nm, or nothing for metres.
// Refuses a missing number, a negative or zero length, NaN or infinity (also as the
// result of a unit: "1e308cm" is finite, "1e-320nm" underflows to zero) and any other
// unit, naming the reason. Gives metres.
quantity parse_length(std::string_view text);

// A frequency in Hz: a decimal number, optional blanks, then Hz, kHz, MHz, GHz, THz or nothing
// for Hz ("2.4GHz", "1e9"). Refuses what parse_length refuses, for a frequency.
quantity parse_frequency(std::string_view text);

// Volts per colour step: a finite number above 0, optionally followed by "V".
quantity parse_volt_scale(std::string_view text);

// potential in V = V_cells * S (S volts per colour step)
inline double potential_volts(double v_cells, double volt_scale) { return v_cells * volt_scale; }

// field in V/m = E_cells * S / cell size (E_cells in colour steps per cell)
inline double field_volts_per_metre(double e_cells, double volt_scale, double cell_size)
{
    return e_cells * volt_scale / cell_size;
}

// charge per unit length in C/m = (Q / eps0) * eps0 * S
inline double charge_coulombs_per_metre(double q_over_eps0, double volt_scale)
{
    return q_over_eps0 * epsilon0 * volt_scale;
}

// Capacitance per unit length in pF/m from C / eps0. It needs neither the cell size nor
// the volt scale: in two dimensions Laplace's equation is unchanged when every length is
// multiplied by h, and the charge per unit length, eps0 times the flux of E through the
// conductor's outline, is the field (which scales as 1/h) times the outline's length
// (which scales as h); and it is a charge divided by a potential, so the volt scale
// cancels. C / eps0 is a pure number.
inline double capacitance_picofarads_per_metre(double c_over_eps0)
{
    return c_over_eps0 * epsilon0_picofarads;
}

// Bodies of revolution (solve/axisymmetric.hpp). The faces carry 2 pi r with r in cells, so
// the discrete Gauss law gives Q / (eps0 h) in colour steps times cells, and a capacitance
// C / (eps0 h) in cells; h is the cell size in metres. In three dimensions nothing cancels:
// a capacitance is a length times eps0, and the charge in coulombs is eps0 times the flux.
//   Q / eps0 in potential units times metres = q_cells * h
//   Q in C                                   = q_cells * eps0 * S * h
//   C / eps0 in m                            = c_cells * h
//   C in pF                                  = c_cells * eps0 (pF/m) * h
inline double axisymmetric_charge_eps0_metres(double q_cells, double cell_size)
{
    return q_cells * cell_size;
}
inline double axisymmetric_charge_coulombs(double q_cells, double volt_scale, double cell_size)
{
    return q_cells * epsilon0 * volt_scale * cell_size;
}
inline double axisymmetric_capacitance_eps0_metres(double c_cells, double cell_size)
{
    return c_cells * cell_size;
}
inline double axisymmetric_capacitance_picofarads(double c_cells, double cell_size)
{
    return c_cells * epsilon0_picofarads * cell_size;
}

} // namespace marovin::physics
