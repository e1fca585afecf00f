// SPDX-License-Identifier: MIT
#include "solve/stencil.hpp"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>

namespace marovin::solve {

// Builds the face-coefficient tables of a grid, checks a geometry before any coefficient is read,
// and measures how far potentials are from balance. face_coefficient takes column faces first,
// then per-cell faces, then the permittivity rule, and check_geometry tests them in that same
// order, returning after whichever kind the geometry uses. faces() runs the check before filling
// its tables, and largest_residual reads coefficients through face_coefficient, so both see
// exactly the coefficients the solver uses.
face_coefficients faces(const geometry& g)
{
    check_geometry(g);
    const std::size_t cells = static_cast<std::size_t>(g.width) * g.height;
    // The guards below skip faces that would leave the grid, so those entries stay 0: with W = 3,
    // along_x at x = 2 is never written.
    face_coefficients f{std::vector<double>(cells, 0.0), std::vector<double>(cells, 0.0)};
    for (int x = 0; x < g.width; ++x) {
        for (int y = 0; y < g.height; ++y) {
            const std::size_t i = static_cast<std::size_t>(x) * g.height + y;
            if (x + 1 < g.width) f.along_x[i] = face_coefficient(g, x, y, true);
            if (y + 1 < g.height) f.along_y[i] = face_coefficient(g, x, y, false);
        }
    }
    return f;
}

void check_geometry(const geometry& g)
{
    if (g.width < 0 || g.height < 0)
        throw std::invalid_argument("grid size " + std::to_string(g.width) + " x " +
                                    std::to_string(g.height) + " is negative");
    if (!g.edges.all_grounded())
        throw std::invalid_argument("an edge is not grounded: solve on the extended grid "
                                    "(solve::extend) instead");
    // Faces must come in pairs, both directions or neither, or face_coefficient would read a null
    // table for one direction.
    if ((g.face_x == nullptr) != (g.face_y == nullptr) ||
        (g.column_face_x == nullptr) != (g.column_face_y == nullptr))
        throw std::invalid_argument("faces given along one direction only");
    if (g.face_x && g.column_face_x)
        throw std::invalid_argument("faces given both by cell and by column");
    const std::size_t cells = static_cast<std::size_t>(g.width) * g.height;
    auto name = [&](int x, int y) {
        return "(" + std::to_string(x) + ", " + std::to_string(y) + ")";
    };
    if (g.column_face_x) {
        for (int x = 0; x < g.width; ++x)
            for (const bool along_x : {true, false}) {
                // Along x, the last column has no right neighbour. Along y, a grid with H < 2 has
                // no face (x, 0)-(x, 1), so the column's y value is never read.
                if (along_x ? x + 1 >= g.width : g.height < 2) continue; // unused
                const double c = (along_x ? g.column_face_x : g.column_face_y)[x];
                if (!(std::isfinite(c) && c >= 0))
                    throw std::invalid_argument("a face of column " + std::to_string(x) +
                                                " is " + std::to_string(c) +
                                                ", not a finite number >= 0");
            }
        // A free cell's faces are its column's: only a column whose four are all 0 can hold
        // a free cell without one.
        for (int x = 1; x + 1 < g.width; ++x) {
            // A free cell in column x has west face column_face_x[x - 1], east face
            // column_face_x[x], and column_face_y[x] for both its north and south faces, hence the
            // 2. Only columns 1 to W - 2 can hold free cells.
            if ((g.column_face_x[x - 1] + g.column_face_x[x]) + 2 * g.column_face_y[x] > 0)
                continue;
            for (int y = 1; y + 1 < g.height; ++y)
                if (!is_fixed(g, x, y))
                    throw std::invalid_argument("free cell " + name(x, y) +
                                                " has no face through which flux can pass");
        }
        // Permittivities are not checked when faces are given, since face_coefficient never reads
        // them then.
        return;
    }
    if (g.face_x) {
        for (int x = 0; x < g.width; ++x)
            for (int y = 0; y < g.height; ++y) {
                const std::size_t i = static_cast<std::size_t>(x) * g.height + y;
                // A cell's two entries are skipped only when both x + 1 and y + 1 fall outside the
                // grid, which is the last cell (W - 1, H - 1).
                for (const double c : {g.face_x[i], g.face_y[i]})
                    if (!(std::isfinite(c) && c >= 0) && (x + 1 < g.width || y + 1 < g.height))
                        throw std::invalid_argument("a face of cell " + name(x, y) + " is " +
                                                    std::to_string(c) +
                                                    ", not a finite number >= 0");
                // Fixed cells, the border included, need no positive face.
                if (is_fixed(g, x, y)) continue;
                // A free cell is never on the border, so x - 1 and y - 1 stay inside the grid.
                const double d = face_coefficient(g, x - 1, y, true) +
                                 face_coefficient(g, x, y, true) +
                                 face_coefficient(g, x, y - 1, false) +
                                 face_coefficient(g, x, y, false);
                // Written as !(d > 0) so that a NaN sum is rejected as well.
                if (!(d > 0))
                    throw std::invalid_argument("free cell " + name(x, y) +
                                                " has no face through which flux can pass");
            }
        return;
    }
    // Without permittivities every coefficient is 1.0, so there is nothing left to check.
    if (!g.permittivity) return;
    for (std::size_t i = 0; i < cells; ++i) {
        const double e = g.permittivity[i];
        if (!(std::isfinite(e) && e > 0))
            throw std::invalid_argument("permittivity of cell (" + std::to_string(i / g.height) +
                                        ", " + std::to_string(i % g.height) + ") is " +
                                        std::to_string(e) + ", not a finite positive number");
    }
}

double largest_residual(const geometry& g, const double* potential)
{
    const std::size_t h = static_cast<std::size_t>(g.height);
    double largest = 0;
    // The border ring is always fixed, so only interior cells are visited; a grid narrower than 3
    // returns 0.
    for (int x = 1; x + 1 < g.width; ++x) {
        for (int y = 1; y + 1 < g.height; ++y) {
            if (is_fixed(g, x, y)) continue;
            const std::size_t i = x * h + y;
            const double w = face_coefficient(g, x - 1, y, true);
            const double e = face_coefficient(g, x, y, true);
            const double s = face_coefficient(g, x, y - 1, false);
            const double n = face_coefficient(g, x, y, false);
            const double v = potential[i];
            const double r = (w * (potential[i - h] - v) + e * (potential[i + h] - v)) +
                             (s * (potential[i - 1] - v) + n * (potential[i + 1] - v));
            // Dividing by the face sum turns the residual into a change of potential. With unit
            // faces, neighbours at 1 and v = 0, r = 4 and the change is 1.
            const double change = std::abs(r / ((w + e) + (s + n)));
            // The negated test lets NaN in, and returning it at once keeps later comparisons from
            // losing it.
            if (!(change <= largest)) {
                if (std::isnan(change)) return change;
                largest = change;
            }
        }
    }
    return largest;
}

} // namespace marovin::solve
