// SPDX-License-Identifier: MIT
// The Python module `marovin`: the batch's problem, sweeps and solve, and its results as
// numpy arrays, in one translation unit (pybind11's headers are most of its compile).
//
// Contract:
// - A Problem is made as marovin-batch makes its run (batch/run_steps.hpp): from a picture
//   with the batch's options, read by the batch's own command-line reader, so that a bad
//   value raises ValueError with the batch's message and an unreadable picture OSError
//   naming the file; or from numpy arrays. Its sweeps from a seed and its solve give the
//   batch's bits.
// - From arrays a Problem takes edges, floating conductors (masks and charges) and the
//   axisymmetric geometry as a picture's Problem does, read by the same reader (the batch's
//   messages), and gives the picture's bits for the same cells.
// - sweep() and solve() run with the GIL released and ask for Python's signals every 20 ms
//   between sweeps or iterations: Ctrl+C raises KeyboardInterrupt within one of them.
// - No copy of the starting grids is made: the first run takes the problem's own (17 bytes a
//   cell with dielectrics, 43 MB at 1600 x 1600); a later run makes them again, from the
//   picture (read again, the same seed) or from the arrays the problem keeps references to.
// - A Result's arrays are read-only numpy views of its own memory (no copy on the way out),
//   shape (height, width), row y from the top as in the picture; each keeps the Result
//   alive through its base.
// Python's headers first, as Python asks (and before Qt's, whose `slots` macro would break
// them).
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include "batch/outputs.hpp"
#include "batch/physics_outputs.hpp"
#include "batch/run_steps.hpp"
#include "field/random.hpp"
#include "physics/capacitance.hpp"
#include "physics/charges.hpp"
#include "physics/conductors.hpp"

#include <QStringList>
#include <chrono>
#include <mutex>
#include <cmath>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace py = pybind11;
using namespace marovin;

namespace {

// The numbers of the batch's options as text, exactly: Python's repr is the shortest text
// that reads back as the same double, as the batch's reader needs.
QString number_text(const py::handle& value)
{
    return QString::fromStdString(py::str(py::repr(value)).cast<std::string>());
}

// The options of the batch's command line `arguments` (the picture first, without the
// program's name); ValueError with the batch's message when it refuses them.
batch_options parsed(const QStringList& arguments)
{
    QStringList all{QStringLiteral("marovin-batch")};
    all += arguments;
    parsed_command_line command = parse_command_line(all);
    if (command.what != parsed_command_line::action::run)
        throw py::value_error(command.text.toStdString());
    return std::move(command.options);
}

// Asks for Python's signals (with the GIL, which the caller released) at most every 20 ms;
// true once a handler raised, which then stays set for the caller to raise.
struct signal_watch {
    bool raised = false;
    std::chrono::steady_clock::time_point next = std::chrono::steady_clock::now();
    bool operator()()
    {
        if (raised) return true;
        const auto now = std::chrono::steady_clock::now();
        if (now < next) return false;
        next = now + std::chrono::milliseconds(20);
        py::gil_scoped_acquire gil;
        raised = PyErr_CheckSignals() != 0;
        return raised;
    }
};

class result {
  public:
    result(batch_options options, std::uint64_t seed, batch_problem problem)
        : options_(std::move(options)), seed_(seed), problem_(std::move(problem))
    {
    }

    // Runs (the GIL released); KeyboardInterrupt, or ValueError for potentials that are not
    // finite numbers.
    void run()
    {
        signal_watch watch;
        std::vector<std::string> warnings;
        batch_streams streams;
        streams.err = [&](std::string_view text) { warnings.emplace_back(text); };
        streams.stop_requested = [&] { return watch(); };
        std::string failure;
        {
            py::gil_scoped_release released;
            try {
                progress_bar none({});
                relaxed_ = relax_or_solve(options_, problem_, none, streams);
                for (double v : problem_.g->voltage_grid)
                    if (!std::isfinite(v)) throw std::invalid_argument("the potentials overflowed");
                if (!watch.raised) {
                    calculate_field_strength(*problem_.g);
                    physics_ = std::make_unique<run_physics>(
                        *problem_.g, problem_.permittivity,
                        relaxed_.edges ? &*relaxed_.edges : nullptr);
                    // Worked out now, so that only the capacitance matrix and the outputs
                    // (under busy_) are made later, when other threads may ask too.
                    (void)physics_->field();
                    (void)physics_->conductors();
                    (void)physics_->charges();
                }
            } catch (const std::exception& e) {
                failure = e.what();
            }
        }
        if (watch.raised) throw py::error_already_set();
        if (!failure.empty()) throw py::value_error(failure);
        for (const std::string& w : warnings)
            if (PyErr_WarnEx(PyExc_RuntimeWarning, w.c_str(), 1) < 0) throw py::error_already_set();
    }

    const grids& g() const { return *problem_.g; }
    run_physics& physics() { return *physics_; }
    const batch_options& options() const { return options_; }
    const relaxation& relaxed() const { return relaxed_; }
    std::uint64_t seed() const { return seed_; }

    // The capacitance matrix, solved once (the GIL released; Ctrl+C between its solves).
    const physics::capacitance_matrix& capacitance()
    {
        signal_watch watch;
        {
            py::gil_scoped_release released;
            const std::lock_guard lock(busy_);
            physics_->watch_capacitance({}, [&] { return watch(); });
            (void)physics_->capacitance();
            physics_->watch_capacitance({}, {});
        }
        if (watch.raised) throw py::error_already_set();
        // A matrix stopped once stays incomplete in the physics: never shown as a result.
        if (physics_->capacitance().stopped)
            throw std::runtime_error("the capacitance matrix was stopped; solve the problem again");
        return physics_->capacitance();
    }

    // The bytes of the batch's output `option` (without "--").
    py::bytes file(const std::string& option)
    {
        const batch_output* kind = find_output(option);
        if (!kind) throw py::value_error("no output is called \"" + option + "\"");
        if (option == "capacitance" || option == "line-parameters" || option == "summary")
            (void)capacitance();
        const finished_run run{options_,
                               *problem_.g,
                               relaxed_.sweeps,
                               seed_,
                               physics_.get(),
                               &problem_.permittivity,
                               relaxed_.seconds,
                               relaxed_.solved ? &*relaxed_.solved : nullptr,
                               &problem_.loss_tangent};
        QByteArray bytes;
        std::string failure;
        {
            py::gil_scoped_release released;
            const std::lock_guard lock(busy_);
            try {
                bytes = kind->contents(run);
            } catch (const std::bad_optional_access&) {
                failure = "the output \"" + option + "\" needs the 200 x 200 grid";
            } catch (const std::exception& e) {
                failure = "the output \"" + option + "\" could not be made: " + e.what();
            }
        }
        if (!failure.empty()) throw py::value_error(failure);
        return py::bytes(bytes.constData(), std::size_t(bytes.size()));
    }

  private:
    batch_options options_;
    std::uint64_t seed_;
    batch_problem problem_;
    relaxation relaxed_;
    std::unique_ptr<run_physics> physics_; // reads problem_ and relaxed_: declared after them
    // Held (without the GIL) while the capacitance matrix or an output is made: the physics
    // works its parts out lazily, and two Python threads may ask at once.
    std::mutex busy_;
};

// A read-only numpy view, shape (height, width), of a grid stored x * height + y, kept
// alive by `owner`.
template <typename T>
py::array grid_view(const T* data, int width, int height, py::handle owner)
{
    py::array view(py::dtype::of<T>(), {py::ssize_t(height), py::ssize_t(width)},
                   {py::ssize_t(sizeof(T)), py::ssize_t(sizeof(T)) * height}, data, owner);
    py::detail::array_proxy(view.ptr())->flags &= ~py::detail::npy_api::NPY_ARRAY_WRITEABLE_;
    return view;
}

// The batch's text of a floating conductor's charge; ValueError for one that is not finite.
QString charge_text(const py::handle& charge, std::size_t k)
{
    const double q = charge.cast<double>();
    if (!std::isfinite(q))
        throw py::value_error("floating conductor " + std::to_string(k) +
                              ": the charge must be a finite number");
    return number_text(py::float_(q));
}

// A problem's arrays, as from_arrays takes them (forcecast: the caller's own arrays when
// their types fit, converted once otherwise).
struct problem_arrays {
    py::array_t<bool, py::array::forcecast> fixed;
    py::array_t<double, py::array::forcecast> potential;
    std::optional<py::array_t<double, py::array::forcecast>> permittivity;
    std::vector<py::array_t<bool, py::array::forcecast>> floating; // one mask per conductor
};

// "(y, x)" of an array's cell, as messages name it.
std::string cell_text(int y, int x)
{
    return "(" + std::to_string(y) + ", " + std::to_string(x) + ")";
}

// The starting state of a problem from arrays (ValueError for a bad one): the fixed cells
// and their potentials, the free cells' starting potentials, the permittivities, and the
// floating conductors' cells, which are electrodes (their potentials are solved for: what
// `fixed` and `potential` say of them is not read, as a floating colour's cells are
// grounded electrodes in a picture's grids).
batch_problem arrays_start(const problem_arrays& a)
{
    if (a.fixed.ndim() != 2 || a.potential.ndim() != 2)
        throw py::value_error("fixed and potential must be two-dimensional (height, width)");
    const int height = int(a.fixed.shape(0)), width = int(a.fixed.shape(1));
    const auto same_shape = [&](const py::array& b) {
        return b.ndim() == 2 && b.shape(0) == height && b.shape(1) == width;
    };
    if (!same_shape(a.potential)) throw py::value_error("potential must have the shape of fixed");
    if (width < 1 || height < 1) throw py::value_error("the grid needs at least one cell");
    const auto cell = [height](int x, int y) { return std::size_t(x) * std::size_t(height) + std::size_t(y); };
    batch_problem p{std::make_unique<grids>(width, height), {}, {}, {}, {}};
    if (!a.floating.empty()) {
        p.floating_group.assign(std::size_t(width) * std::size_t(height), -1);
        for (std::size_t k = 0; k < a.floating.size(); ++k) {
            if (!same_shape(a.floating[k]))
                throw py::value_error("floating conductor " + std::to_string(k) +
                                      ": its mask must have the shape of fixed");
            const auto m = a.floating[k].unchecked<2>();
            bool inside = false;
            for (int x = 0; x < width; ++x)
                for (int y = 0; y < height; ++y) {
                    if (!m(y, x)) continue;
                    int& group = p.floating_group[cell(x, y)];
                    if (group >= 0)
                        throw py::value_error("floating conductors " + std::to_string(group) +
                                              " and " + std::to_string(k) + " share the cell " +
                                              cell_text(y, x));
                    group = int(k);
                    inside = inside || (x > 0 && y > 0 && x + 1 < width && y + 1 < height);
                }
            if (!inside)
                throw py::value_error("floating conductor " + std::to_string(k) +
                                      " has no cell inside the outermost ring");
        }
    }
    const auto f = a.fixed.unchecked<2>();
    const auto v = a.potential.unchecked<2>();
    for (int x = 0; x < width; ++x)
        for (int y = 0; y < height; ++y) {
            if (!p.floating_group.empty() && p.floating_group[cell(x, y)] >= 0) {
                p.g->fixed_grid[x][y] = true;
                p.g->voltage_grid[x][y] = 0.0;
                continue;
            }
            if (!std::isfinite(v(y, x)))
                throw py::value_error("potential " + cell_text(y, x) + " is not a finite number");
            p.g->fixed_grid[x][y] = f(y, x);
            p.g->voltage_grid[x][y] = v(y, x);
        }
    if (a.permittivity) {
        const auto& e = *a.permittivity;
        if (!same_shape(e)) throw py::value_error("permittivity must have the shape of fixed");
        const auto eps = e.unchecked<2>();
        p.permittivity.resize(p.g->voltage_grid.size());
        for (int x = 0; x < width; ++x)
            for (int y = 0; y < height; ++y) {
                if (!(eps(y, x) >= 1) || !std::isfinite(eps(y, x)))
                    throw py::value_error("permittivity " + cell_text(y, x) +
                                          " must be a number of at least 1");
                p.permittivity[cell(x, y)] = eps(y, x);
            }
    }
    return p;
}

class problem {
  public:
    // From a picture, with the batch's options as arguments.
    problem(const std::string& picture, const QStringList& options)
        : arguments_(QStringList{QString::fromStdString(picture)} + options)
    {
        // Read as a solve's: floating conductors and a floating far ring need one, and
        // sweep() then refuses them with the batch's message.
        options_ = parsed(arguments_ + QStringList{QStringLiteral("--solve")});
        seed_ = options_.seed ? *options_.seed : uniform_random::time_of_day_seed();
        // The seed the time of day gave, for every run.
        if (!options_.seed) arguments_ << QStringLiteral("--seed") << QString::number(seed_);
        start_ = picture_start(true);
    }

    // From arrays of shape (height, width); `options`: the batch's options of the problem
    // (--edge, --axisymmetric, --cell-size, --volt-scale, --floating with stand-in colours,
    // one for each of arrays.floating, in order).
    problem(problem_arrays arrays, const QStringList& options)
        : arguments_(QStringList{QStringLiteral("arrays"), QStringLiteral("--seed"),
                                 QStringLiteral("0")} +
                     options),
          arrays_(std::move(arrays))
    {
        options_ = parsed(arguments_ + QStringList{QStringLiteral("--solve")});
        start_ = arrays_start(*arrays_);
    }

    int width() const { return width_or_height(true); }
    int height() const { return width_or_height(false); }
    std::uint64_t seed() const { return seed_; }

    // A run with `extra` options besides the problem's own, on the starting grids: the
    // problem's own for the first run (moved, not copied), made again for later ones.
    std::unique_ptr<result> run(const QStringList& extra)
    {
        batch_options o = parsed(arguments_ + extra);
        batch_problem start = start_ ? std::move(*start_) : arrays_ ? arrays_start(*arrays_)
                                                                    : picture_start(false);
        start_.reset();
        auto r = std::make_unique<result>(std::move(o), seed_, std::move(start));
        r->run();
        return r;
    }

  private:
    // The picture's starting grids (OSError when it cannot be read); the warnings of the
    // first reading as RuntimeWarning.
    batch_problem picture_start(bool warn)
    {
        surface picture = make_source_picture();
        QString error;
        if (!load_picture(picture, options_.picture, &error)) {
            PyErr_SetString(PyExc_OSError, error.toStdString().c_str());
            throw py::error_already_set();
        }
        std::vector<std::string> warnings;
        batch_streams streams;
        streams.err = [&](std::string_view text) { warnings.emplace_back(text); };
        batch_problem p = initialise(options_, picture, seed_, streams);
        if (warn)
            for (const std::string& w : warnings)
                if (PyErr_WarnEx(PyExc_RuntimeWarning, w.c_str(), 1) < 0)
                    throw py::error_already_set();
        width_ = p.g->width();
        height_ = p.g->height();
        return p;
    }

    int width_or_height(bool width) const
    {
        if (arrays_) return int(arrays_->fixed.shape(width ? 1 : 0));
        return width ? width_ : height_;
    }

    QStringList arguments_; // the picture (or "arrays") and the problem's options
    std::optional<problem_arrays> arrays_;
    batch_options options_;
    std::uint64_t seed_ = 0;
    int width_ = 0, height_ = 0;
    std::optional<batch_problem> start_; // until the first run takes it
};

// The options both kinds of problem take: units, edges, the axisymmetric geometry.
QStringList geometry_options(std::optional<py::object> cell_size,
                             std::optional<py::object> volt_scale,
                             std::optional<std::string> edges, bool axisymmetric)
{
    QStringList o;
    if (cell_size)
        o << QStringLiteral("--cell-size")
          << (py::isinstance<py::str>(*cell_size)
                  ? QString::fromStdString(cell_size->cast<std::string>())
                  : number_text(*cell_size));
    if (volt_scale) o << QStringLiteral("--volt-scale") << number_text(*volt_scale);
    if (edges) o << QStringLiteral("--edge") << QString::fromStdString(*edges);
    if (axisymmetric) o << QStringLiteral("--axisymmetric");
    return o;
}

QStringList picture_options(const std::string& size, std::optional<py::int_> seed,
                            const py::dict& dielectrics, const std::vector<std::string>& floating)
{
    QStringList o{QStringLiteral("--size"), QString::fromStdString(size)};
    if (seed) o << QStringLiteral("--seed") << number_text(*seed);
    for (const auto& [colour, eps] : dielectrics)
        o << QStringLiteral("--dielectric")
          << QString::fromStdString(py::str(colour).cast<std::string>()) + "=" + number_text(eps);
    for (const std::string& f : floating) o << QStringLiteral("--floating") << QString::fromStdString(f);
    return o;
}

} // namespace

PYBIND11_MODULE(marovin, m)
{
    m.doc() = R"(Two-dimensional electrostatics: Laplace's equation on a painted picture.

A picture's pure red cells are positive electrodes (the red value is the potential), pure
blue ones negative, other colours grounded, white free space. Problem(picture, ...) sets a
problem up as marovin-batch does, Problem.from_arrays(...) from numpy arrays; its sweep()
and solve() give a Result whose arrays are numpy views of its own memory.

    >>> import marovin
    >>> p = marovin.Problem("microstrip.png", dielectrics={"#00C000": 4.4}, cell_size="0.1mm")
    >>> r = p.solve(tolerance=1e-10)
    >>> r.potential.shape, r.capacitance
)";
    m.attr("__version__") = MAROVIN_VERSION;

    py::class_<result>(m, "Result", R"(A finished sweep or solve: the potentials, the field and
the physics. The arrays are read-only views, shape (height, width), row y from the top.)")
        .def_property_readonly(
            "potential",
            [](py::object self) {
                const grids& g = self.cast<result&>().g();
                return grid_view(g.voltage_grid.data(), g.width(), g.height(), self);
            },
            "The potential of every cell, in colour steps.")
        .def_property_readonly(
            "field_strength",
            [](py::object self) {
                const grids& g = self.cast<result&>().g();
                return grid_view(g.field_grid.data(), g.width(), g.height(), self);
            },
            "|E| of every cell, colour steps per cell (0 on electrodes and the border).")
        .def_property_readonly(
            "ex",
            [](py::object self) {
                result& r = self.cast<result&>();
                return grid_view(r.physics().field().ex.data(), r.g().width(), r.g().height(), self);
            },
            "E's component along x (to the right), colour steps per cell.")
        .def_property_readonly(
            "ey",
            [](py::object self) {
                result& r = self.cast<result&>();
                return grid_view(r.physics().field().ey.data(), r.g().width(), r.g().height(), self);
            },
            "E's component along y (downwards, as the rows go), colour steps per cell.")
        .def_property_readonly(
            "conductor_ids",
            [](py::object self) {
                result& r = self.cast<result&>();
                return grid_view(r.physics().conductors().labels.data(), r.g().width(),
                                 r.g().height(), self);
            },
            "Every cell's conductor id: -1 free, 0 the ground, 1, 2, ... in scan order.")
        .def_property_readonly(
            "conductors",
            [](result& r) {
                py::list list;
                for (const physics::conductor& c : r.physics().conductors().conductors)
                    list.append(py::dict(py::arg("id") = c.id, py::arg("potential") = c.potential,
                                         py::arg("cells") = c.cells,
                                         py::arg("box") = py::make_tuple(c.left, c.top, c.right,
                                                                         c.bottom)));
                return list;
            },
            "The conductors, ground (id 0) first: dicts of id, potential, cells and box "
            "(left, top, right, bottom).")
        .def_property_readonly(
            "charges",
            [](result& r) {
                const std::vector<double>& q = r.physics().charges().charges;
                return py::array_t<double>(py::ssize_t(q.size()), q.data());
            },
            "Every conductor's charge by id, in eps0 units (Q / eps0, colour steps).")
        .def_property_readonly(
            "capacitance",
            [](result& r) {
                const physics::capacitance_matrix& c = r.capacitance();
                return py::array_t<double>({py::ssize_t(c.size), py::ssize_t(c.size)},
                                           c.values.data());
            },
            "The capacitance matrix per metre between conductors 1..n, in eps0 units "
            "(multiply by 8.8541878128 for pF/m); axisymmetric: whole, C / eps0 in cells "
            "(multiply by the cell size in metres for eps0 m). One solve per conductor, made "
            "once.")
        .def_property_readonly(
            "sweeps", [](const result& r) { return r.relaxed().sweeps.sweeps; },
            "The sweeps made (0 for a solve).")
        .def_property_readonly(
            "iterations",
            [](const result& r) { return r.relaxed().solved ? r.relaxed().solved->iterations : 0; },
            "The solver's iterations (0 for sweeps).")
        .def_property_readonly(
            "converged",
            [](const result& r) {
                const relaxation& x = r.relaxed();
                return x.solved ? x.solved->converged : x.sweeps.bound_met;
            },
            "Whether the solve met its tolerance, or sweeps with until= their bound.")
        .def_property_readonly(
            "estimated_error",
            [](const result& r) -> std::optional<double> {
                const relaxation& x = r.relaxed();
                if (x.solved) return x.solved->estimated_error;
                return x.sweeps.error_bound;
            },
            "How far from converged, in colour steps: the solver's estimate, or the "
            "rigorous bound of sweeps with until= (None otherwise).")
        .def_property_readonly("seconds", [](const result& r) { return r.relaxed().seconds; },
                               "How long the sweeps or the solve took, in seconds.")
        .def_property_readonly("seed", &result::seed, "The seed of the starting potentials.")
        .def("file", &result::file, py::arg("output"),
             R"(The bytes of marovin-batch's output of that name (its option without "--"):
"voltage-map", "field-map", "equipotentials", "field-lines" (PNG), "grid", "conductors",
"capacitance" (CSV), "vtk" (.vti), "summary" (JSON), ... ValueError for an unknown one.)");

    py::class_<problem>(m, "Problem", "A field problem, from a picture or from arrays.")
        .def(py::init([](py::object picture, const std::string& size, std::optional<py::int_> seed,
                         const py::dict& dielectrics, std::optional<py::object> cell_size,
                         std::optional<py::object> volt_scale, std::optional<std::string> edges,
                         const std::vector<std::string>& floating, bool axisymmetric) {
                 const std::string path =
                     py::str(py::module_::import("os").attr("fspath")(picture)).cast<std::string>();
                 return std::make_unique<problem>(
                     path, picture_options(size, seed, dielectrics, floating) +
                               geometry_options(cell_size, volt_scale, edges, axisymmetric));
             }),
             py::arg("picture"), py::kw_only(), py::arg("size") = "200",
             py::arg("seed") = py::none(), py::arg("dielectrics") = py::dict(),
             py::arg("cell_size") = py::none(), py::arg("volt_scale") = py::none(),
             py::arg("edges") = py::none(), py::arg("floating") = std::vector<std::string>{},
             py::arg("axisymmetric") = false,
             R"(The problem of a picture file, as marovin-batch sets it up with the same options:
size "200" or "native", seed (default: from the time of day), dielectrics {"#RRGGBB": eps},
cell_size (metres, or text such as "0.1mm"), volt_scale, edges ("left=open,top=mirror"),
floating (["#RRGGBB=Q", ...]), axisymmetric. ValueError with the batch's message for a bad
value, OSError naming the file when it cannot be read.)")
        .def_static(
            "from_arrays",
            [](py::array_t<bool, py::array::forcecast> fixed,
               py::array_t<double, py::array::forcecast> potential,
               std::optional<py::array_t<double, py::array::forcecast>> permittivity,
               std::optional<std::string> edges, const py::sequence& floating, bool axisymmetric,
               std::optional<py::object> cell_size, std::optional<py::object> volt_scale) {
                problem_arrays arrays{std::move(fixed), std::move(potential),
                                      std::move(permittivity), {}};
                QStringList o = geometry_options(cell_size, volt_scale, edges, axisymmetric);
                // Floating conductors: the masks kept, the charges read by the batch's reader
                // under stand-in colours (#000100, #000101, ...: never white, red or blue),
                // which no message shows.
                for (std::size_t k = 0; k < floating.size(); ++k) {
                    const auto pair = floating[k].cast<py::sequence>();
                    if (pair.size() != 2)
                        throw py::value_error("floating conductor " + std::to_string(k) +
                                              " must be a pair (mask, charge)");
                    arrays.floating.push_back(
                        pair[0].cast<py::array_t<bool, py::array::forcecast>>());
                    o << QStringLiteral("--floating")
                      << QStringLiteral("#%1=").arg(0x100 + k, 6, 16, QLatin1Char('0')) +
                             charge_text(pair[1], k);
                }
                return std::make_unique<problem>(std::move(arrays), o);
            },
            py::arg("fixed"), py::arg("potential"), py::arg("permittivity") = py::none(),
            py::kw_only(), py::arg("edges") = py::none(), py::arg("floating") = py::list(),
            py::arg("axisymmetric") = false, py::arg("cell_size") = py::none(),
            py::arg("volt_scale") = py::none(),
            R"(The problem of arrays of shape (height, width), row y from the top: fixed (bool,
the electrodes), potential (the electrodes' potentials and the free cells' starting ones)
and permittivity (relative, at least 1; default 1). The outermost cells are the grounded box
on grounded sides; on the sides edges= makes open or mirror ("left=open,top=mirror", or
"open" for all) they are cells like the others. floating: [(mask, charge), ...], each mask a
bool array of the cells of one floating conductor (their fixed and potential are not read)
and its charge Q / eps0 (with axisymmetric, times metres). axisymmetric: the section of a
body of revolution, the axis at the left face of column 0. cell_size (metres, or text such
as "0.1mm") and volt_scale as for a picture. ValueError with marovin-batch's message for a
bad value. The problem keeps references to the arrays: a run after the first reads them
again.)")
        .def_property_readonly("width", &problem::width)
        .def_property_readonly("height", &problem::height)
        .def_property_readonly("seed", &problem::seed, "The seed of the starting potentials.")
        .def(
            "solve",
            [](problem& p, double tolerance, std::optional<long long> threads) {
                QStringList o{QStringLiteral("--solve"), QStringLiteral("--tolerance"),
                              number_text(py::float_(tolerance))};
                if (threads) o << QStringLiteral("--threads") << QString::number(*threads);
                return p.run(o);
            },
            py::arg("tolerance") = default_tolerance, py::kw_only(),
            py::arg("threads") = py::none(),
            R"(The converged solution by the multigrid solver, to `tolerance` relative to the
largest electrode potential, on `threads` threads (default: the processors; 1 for a script
that runs several problems side by side). The bits are the same for any number of threads.
Releases the GIL; Ctrl+C raises KeyboardInterrupt.)")
        .def(
            "sweep",
            [](problem& p, std::optional<std::uint64_t> cycles, std::optional<double> until,
               std::uint64_t max_cycles) {
                if (cycles && until) throw py::value_error("give cycles or until, not both");
                QStringList o;
                if (until)
                    o << QStringLiteral("--until") << number_text(py::float_(*until))
                      << QStringLiteral("--max-cycles") << QString::number(max_cycles);
                else
                    o << QStringLiteral("--cycles") << QString::number(cycles.value_or(default_cycles));
                return p.run(o);
            },
            py::arg("cycles") = py::none(), py::kw_only(), py::arg("until") = py::none(),
            py::arg("max_cycles") = default_max_cycles,
            R"(Relaxation sweeps from the seeded starting potentials, as marovin-batch makes them:
`cycles` of them (default 1000), or until every cell is within `until` of the converged
solution (at most max_cycles). Releases the GIL; Ctrl+C raises KeyboardInterrupt.)");
}
