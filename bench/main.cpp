// Runs every benchmark of the program in one run and sets each against its floor, so the
// ratios compare times taken on the same machine in the same minute. Each benchmark runs
// five times unless told otherwise, and its median counts: a build or a test run beside
// it on the machine then moves a ratio far less than one slow repetition would.
#include "map/heap.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

struct Ratio {
    const char *measured;
    const char *floor;
    double target; // 0: shown without a target
};

static const Ratio ratios[] = {
    {"BM_MapPass", "BM_ScreenCopy", 6},
    {"BM_MapPassLargeGrid", "BM_MapPass", 1.15},
    {"BM_ScrollWalk", "BM_PngDecodeFloor/truecolor", 0.35},
    {"BM_TileLoad/truecolor", "BM_PngDecodeFloor/truecolor", 1.25},
    {"BM_TileLoad/palette", "BM_PngDecodeFloor/palette", 1.6},
    {"BM_TileDecodeTree", "BM_PngDecodeFloor/tree", 0},
    {"BM_MenuOpen", "BM_ScreenCopy", 100},
    {"BM_Snapshot", "BM_ScreenCopy", 0},
    {"BM_Fade", "BM_ScreenCopy", 0},
    {"BM_WriteDisplay", "BM_ScreenCopy", 0},
    {"BM_FlushConvert", "BM_ScreenCopy", 3},
};

static const char *defaultrepetitions = "--benchmark_repetitions=5";
static const char *defaultdisplay = "--benchmark_display_aggregates_only=true";

// Real time per iteration in seconds, by benchmark name: the median of the repetitions,
// or the fastest run when there is no median.
static std::map<std::string, double> medians, fastest;

class RecordingReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run> &runs) override
    {
        for (const Run &run : runs)
            record(run);
        ConsoleReporter::ReportRuns(runs);
    }

private:
    static void record(const Run &run)
    {
        if (run.error_occurred || run.iterations == 0)
            return;
        double s = run.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(run.time_unit);
        std::string name = run.run_name.str();
        if (run.run_type == Run::RT_Aggregate) {
            if (run.aggregate_name == "median")
                medians[name] = s;
            return;
        }
        auto known = fastest.find(name);
        if (known == fastest.end() || s < known->second)
            fastest[name] = s;
    }
};

static std::vector<char *> withdefaults(int argc, char **argv);
static bool timeof(const char *name, double *s);
static void printratios();

int main(int argc, char **argv)
{
    // The heap is kept as the viewer keeps it from its start.
    keepheap();
    std::vector<char *> args = withdefaults(argc, argv);
    int n = (int)args.size() - 1;
    benchmark::Initialize(&n, args.data());
    if (benchmark::ReportUnrecognizedArguments(n, args.data()))
        return 1;
    RecordingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    printratios();
    return 0;
}

// The arguments given, with the repetitions added unless they name their own.
static std::vector<char *> withdefaults(int argc, char **argv)
{
    std::vector<char *> args(argv, argv + argc);
    bool repetitions = false;
    for (int i = 1; i < argc; i++)
        repetitions = repetitions || strncmp(argv[i], "--benchmark_repetitions", 23) == 0;
    if (!repetitions) {
        args.push_back(const_cast<char *>(defaultrepetitions));
        args.push_back(const_cast<char *>(defaultdisplay));
    }
    args.push_back(nullptr);
    return args;
}

static bool timeof(const char *name, double *s)
{
    auto m = medians.find(name);
    if (m != medians.end()) {
        *s = m->second;
        return true;
    }
    auto f = fastest.find(name);
    if (f != fastest.end()) {
        *s = f->second;
        return true;
    }
    return false;
}

static void printratios()
{
    printf("\n%-24s %-30s %8s %8s\n", "benchmark", "floor", "ratio", "target");
    for (const Ratio &r : ratios) {
        double measured, floor;
        if (!timeof(r.measured, &measured) || !timeof(r.floor, &floor) || floor <= 0)
            continue;
        double ratio = measured / floor;
        if (r.target > 0)
            printf("%-24s %-30s %8.2f %8.2f %s\n", r.measured, r.floor, ratio, r.target,
                   ratio <= r.target ? "ok" : "over");
        else
            printf("%-24s %-30s %8.2f %8s\n", r.measured, r.floor, ratio, "-");
    }
}
