// ZEM::String against std::u16string doing the same work: copying, appending
// and formatting. Each pair runs in the same process and the ratio
// (ours / reference, lower is better) is printed at the end.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "framework/format.h"

namespace {

// One fixed sentence shared by both copy benchmarks, so both copy the same length.
const char16_t kText[] = u"The audit log records who recorded, changed and signed the data.";

void BM_Copy_ZEM(benchmark::State& st) {
    ZEM::String s(kText);
    // The source is built once outside the loop, so only the copy and its destruction are timed.
    for (auto _ : st) {
        ZEM::String c = s;
        // Passing the buffer pointer keeps the copy from being dropped as unused.
        benchmark::DoNotOptimize(c.c_str());
    }
}
void BM_Copy_Std(benchmark::State& st) {
    std::u16string s(kText);
    for (auto _ : st) {
        std::u16string c = s;
        benchmark::DoNotOptimize(c.data());
    }
}

void BM_Append_ZEM(benchmark::State& st) {
    for (auto _ : st) {
        // A fresh string on each iteration, so the 200 appends of six characters (1200 in all)
        // include the growth from empty.
        ZEM::String s;
        for (int i = 0; i < 200; ++i) s += u"chunk ";
        benchmark::DoNotOptimize(s.c_str());
    }
}
void BM_Append_Std(benchmark::State& st) {
    for (auto _ : st) {
        std::u16string s;
        for (int i = 0; i < 200; ++i) s += u"chunk ";
        benchmark::DoNotOptimize(s.data());
    }
}

void BM_Format_ZEM(benchmark::State& st) {
    ZEM::String name(u"Channel 1");
    for (auto _ : st) {
        // %1 to %3 take the streamed values in order, giving the same sentence that BM_Format_Std
        // assembles by hand.
        ZEM::OFormatStringStream f(u"%1 samples were recorded on %2 at %3 Hz.");
        f << 123456 << name << 1000;
        ZEM::String r = f.str();
        benchmark::DoNotOptimize(r.c_str());
    }
}
void BM_Format_Std(benchmark::State& st) {
    std::u16string name(u"Channel 1");
    // Digits are ASCII, so copying the narrow chars widens them to UTF-16.
    auto num = [](int v) {
        std::string n = std::to_string(v);
        return std::u16string(n.begin(), n.end());
    };
    for (auto _ : st) {
        std::u16string r;
        r += num(123456);
        r += u" samples were recorded on ";
        r += name;
        r += u" at ";
        r += num(1000);
        r += u" Hz.";
        benchmark::DoNotOptimize(r.data());
    }
}

BENCHMARK(BM_Copy_ZEM);
BENCHMARK(BM_Copy_Std);
BENCHMARK(BM_Append_ZEM);
BENCHMARK(BM_Append_Std);
BENCHMARK(BM_Format_ZEM);
BENCHMARK(BM_Format_Std);

// Collects per-benchmark times so the pairs can be compared at the end.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        // Keyed by name; a later run with the same name replaces an earlier one.
        for (const Run& r : runs) times_[r.benchmark_name()] = r.GetAdjustedCPUTime();
    }
    void Finalize() override {
        ConsoleReporter::Finalize();
        std::printf("\nratio ZEM::String / std::u16string (lower is better):\n");
        for (const char* op : {"Copy", "Append", "Format"}) {
            // Names are rebuilt as BM_<op>_ZEM and BM_<op>_Std, so renaming a benchmark drops it
            // from the table; a name that never ran reads as 0 through operator[].
            double ours = times_[std::string("BM_") + op + "_ZEM"], ref = times_[std::string("BM_") + op + "_Std"];
            // A pair whose reference time is 0, for instance because a filter left it out, is not
            // printed.
            if (ref > 0) std::printf("  %-7s %.2f\n", op, ours / ref);
        }
    }

private:
    std::map<std::string, double> times_;
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    // The reporter prints the usual console table and then the ratios from Finalize.
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
}
