// SPDX-License-Identifier: MIT
// Runs the benchmarks, then prints each fast path next to its reference: the times of
// both (medians over the repetitions, in CPU time, which a busy machine disturbs less
// than wall time) and how many times faster the fast one is.
#include "bench_states.hpp"

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>

namespace {

class ratio_reporter : public benchmark::ConsoleReporter {
  public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const Run& run : runs) {
            if (run.error_occurred) continue;
            const std::string& name = run.run_name.function_name;
            if (run.run_type == Run::RT_Iteration)
                times_[name].push_back(run.GetAdjustedCPUTime());
            else if (run.aggregate_name == "median") {
                medians_[name] = run.GetAdjustedCPUTime();
                times_[name]; // listed even when only aggregates are shown
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }

    void print_ratios() const
    {
        const std::string reference_suffix = "/reference";
        std::printf("\n%-50s %14s %14s %9s\n", "median CPU time per iteration (us)", "reference",
                    "fast", "ratio");
        for (const auto& [name, times] : times_) {
            if (!name.ends_with(reference_suffix)) continue;
            const std::string base = name.substr(0, name.size() - reference_suffix.size());
            const double r = median(name), f = median(base + "/fast");
            if (r > 0 && f > 0)
                std::printf("%-50s %14.3f %14.3f %8.1fx\n", base.c_str(), r, f, r / f);
        }
    }

  private:
    // The median over the repetitions (0 when the benchmark did not run).
    double median(const std::string& name) const
    {
        if (const auto m = medians_.find(name); m != medians_.end()) return m->second;
        const auto t = times_.find(name);
        if (t == times_.end() || t->second.empty()) return 0;
        std::vector<double> values = t->second;
        std::sort(values.begin(), values.end());
        const std::size_t n = values.size();
        return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
    }

    std::map<std::string, std::vector<double>> times_; // per repetition
    std::map<std::string, double> medians_;            // as computed by the library
};

} // namespace

int main(int argc, char** argv)
{
    marovin::bench::register_relax_cycle_benchmarks();
    marovin::bench::register_map_benchmarks();
    marovin::bench::register_solve_benchmarks();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    ratio_reporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.print_ratios();
    benchmark::Shutdown();
    return 0;
}
