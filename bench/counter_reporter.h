// The console report of the benchmarks that sum up their runs at the end: each iteration run's
// value of one user counter goes to the reporter's Take, and its Summarize prints after the report.
#pragma once

#include <benchmark/benchmark.h>

#include <string>
#include <utility>
#include <vector>

namespace nvrbench {

class CounterReporter : public benchmark::ConsoleReporter {
  public:
    explicit CounterReporter(std::string counter) : counter_(std::move(counter)) {}

    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            auto it = run.counters.find(counter_);
            if (it != run.counters.end() && run.run_type == Run::RT_Iteration)
                Take(run.benchmark_name(), it->second.value);
        }
    }
    void Finalize() override {
        ConsoleReporter::Finalize();
        Summarize();
    }

  protected:
    // One run's counter value, by the run's full name ("BM_Draw/icons:100").
    virtual void Take(const std::string& name, double value) = 0;
    virtual void Summarize() = 0;

  private:
    std::string counter_;
};

// A benchmark program's main: the benchmarks its arguments select, reported through `reporter`.
inline int run_benchmarks(int argc, char** argv, benchmark::BenchmarkReporter& reporter) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}

}  // namespace nvrbench
