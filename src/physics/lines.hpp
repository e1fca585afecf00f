// SPDX-License-Identifier: MIT
// Transmission-line parameters from capacitance matrices per unit length. Plain C++, no Qt.
//
// A uniform line of N signal conductors over a ground (the quasi-TEM approximation) is fixed
// by two N x N Maxwell capacitance matrices per metre: C with the dielectrics, and C0 with
// every dielectric replaced by vacuum (capacitance.hpp, both in units of eps0). The
// inductance does not see a non-magnetic dielectric, so it follows from the vacuum problem,
// where the wave travels at c:
//     L = mu0 eps0 C0^-1                         (H/m, with C0 in F/m)
// For each signal conductor i alone, every other conductor held at 0 V:
//     C_i = C_ii, C0_i = C0_ii                   (pF/m)
//     L_i = 1 / (c^2 C0_i)                       (nH/m; the inductance with the others at
//                                                  0 V, not the L matrix's L_ii, which holds
//                                                  their currents at 0)
//     Z0_i = sqrt(L_i / C_i) = 1 / (c sqrt(C_i C0_i))      (ohm)
//     eps_eff_i = C_i / C0_i,  velocity factor 1 / sqrt(eps_eff_i),
//     delay_i = sqrt(eps_eff_i) / c              (ps/m)
// For exactly two signal conductors, with Cm = (C_12 + C_21) / 2 (negative) and
// Cs = (C_11 + C_22) / 2 (equal to each for a symmetric pair; an asymmetric pair has no pure
// even and odd modes, and these are the means of its two lines):
//     even mode (both at +1 V):      C_e = Cs + Cm,   Z_even = 1 / (c sqrt(C_e C0_e))
//     odd mode (+1 V and -1 V):      C_o = Cs - Cm,   Z_odd  = 1 / (c sqrt(C_o C0_o))
//     Z_common = Z_even / 2 (the two driven together against the ground),
//     Z_diff = 2 Z_odd (between the two), eps_eff_even = C_e / C0_e, eps_eff_odd = C_o / C0_o.
// Dielectric losses (a complex permittivity eps (1 - j tan_delta) in each dielectric):
//     G = omega eps0 D                           (S/m; D the loss matrix, loss_matrix())
//     alpha = G Z / 2  (Np/m, low loss),  8.685889638 dB per Np
// per line (G_ii, Z0_i) and per mode (D_e = Ds + Dm with Z_even, D_o = Ds - Dm with Z_odd).
// With one dielectric filling all the space around the conductors, D = tan_delta C and
// alpha = pi f sqrt(eps_r) tan_delta / c.
// Conductor losses need the current distribution of the skin effect, which an electrostatic
// solution does not have: they are not computed.
#pragma once

#include "physics/capacitance.hpp"
#include "physics/cells.hpp"

#include <optional>
#include <string>
#include <vector>

namespace marovin::physics {

inline constexpr double speed_of_light = 299792458.0; // m/s, exact
// mu0 = 1 / (eps0 c^2) in H/m, so that L, Z0 and the delay agree to the last bit.
inline constexpr double mu0 = 1.0 / (8.8541878128e-12 * speed_of_light * speed_of_light);
inline constexpr double decibels_per_neper = 8.685889638065035; // 20 / ln 10

// A square matrix of n x n doubles, row-major; for the C / eps0 matrices and those derived.
struct square_matrix {
    int size = 0;
    std::vector<double> values;
    double at(int i, int j) const // 1-based, as the conductors' ids
    {
        return values[static_cast<std::size_t>(i - 1) * static_cast<std::size_t>(size) +
                      static_cast<std::size_t>(j - 1)];
    }
    double& at(int i, int j)
    {
        return values[static_cast<std::size_t>(i - 1) * static_cast<std::size_t>(size) +
                      static_cast<std::size_t>(j - 1)];
    }
};
square_matrix matrix_of(const capacitance_matrix& c);

struct line {
    int id = 0;
    double c_pf = 0, c0_pf = 0; // pF/m
    double l_nh = 0;            // nH/m
    double z0 = 0;              // ohm
    double eps_eff = 0, velocity_factor = 0;
    double delay_ps = 0;        // ps/m
    // With losses only: S/m and dB/m.
    std::optional<double> g, attenuation_db;
};

struct line_mode {
    const char* name = "";      // "even", "odd", "common", "differential"
    double c_pf = 0, c0_pf = 0; // per conductor of the mode (common: both, differential: the
                                // series of the two)
    double z = 0;               // ohm
    double eps_eff = 0;
    std::optional<double> g, attenuation_db;
};

struct line_parameters {
    std::vector<line> lines;          // one per signal conductor, by id
    square_matrix c, c0;              // C / eps0, C0 / eps0
    square_matrix l_nh;               // nH/m
    // Two signals: even, odd, common, differential; only odd and differential when the pair
    // has no reference besides each other (C_e <= 0: charges that sum to 0, open space).
    std::vector<line_mode> modes;
    std::optional<double> frequency;  // Hz, with losses
    // Why the parameters could not be found (matrices of different sizes, a diagonal that is
    // not positive and finite); empty when they were.
    std::string failure;
    // What is left out and why: the L matrix when C0 cannot be inverted (l_nh then has size
    // 0), the even and common modes without a reference.
    std::vector<std::string> notes;
};

// The loss inputs: D / eps0 (n x n, the loss matrix of the same conductors) and the
// frequency in Hz.
struct line_losses {
    square_matrix d;
    double frequency = 0;
};

// From C and C0 (same size, C / eps0), and optionally the losses.
line_parameters line_parameters_of(const square_matrix& c, const square_matrix& c0,
                                   const std::optional<line_losses>& losses = std::nullopt);

// The loss weight of every face (layout of solve::geometry::face_x, face_y): the first-order
// change of the face's coefficient f when each permittivity eps becomes eps (1 - j tan_delta),
// so that D (below) is to the losses what C is to the charges.
struct face_losses {
    std::vector<double> x, y;
};

// The weights for the solver's face rule (face_coefficient()): between two free cells
//     w = f (eps_b t_a + eps_a t_b) / (eps_a + eps_b)   (the change of the harmonic mean),
// between a free cell and a fixed one w = f t_free, between two fixed cells 0. `tangent` and
// `permittivity` have one entry per cell of `cells` (for an extended grid with given faces,
// those of the picture's cell each continues); a null permittivity is 1 everywhere.
face_losses loss_faces(const cell_view& cells, const double* tangent, const double* permittivity);

// The loss matrix D / eps0 from the potentials of the capacitance solves (potentials[j - 1]:
// conductor j at 1, every other at 0; each cells.cells() long):
//     D_ij = sum over faces of w (V_i(a) - V_i(b)) (V_j(a) - V_j(b)).
// C_ij is the same sum with the coefficients f, so one dielectric everywhere gives
// D = tan_delta C.
square_matrix loss_matrix(const cell_view& cells, const std::vector<std::vector<double>>& potentials,
                          const face_losses& losses);

// Richardson extrapolation of a value solved at refinements K, 2K, 4K (step h, h/2, h/4):
// the observed order p = log2((a - b) / (b - c)), the extrapolated value
// c + (c - b) / (2^p - 1), and as its error estimate |extrapolated - c| (the correction
// itself). When the differences do not shrink monotonically (no asymptotic range; or they
// are at rounding level), p is NaN and the value is c with error |c - b|.
struct extrapolated {
    double value = 0;
    double order = 0;
    double error = 0;
};
extrapolated richardson(double a, double b, double c);

} // namespace marovin::physics
