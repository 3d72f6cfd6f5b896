// The main of the benchmarks that use Xlib from several threads: Xlib's own locks exist only
// for what is opened after XInitThreads, so it runs before any benchmark.
#include <benchmark/benchmark.h>

#include <X11/Xlib.h>

int main(int argc, char** argv) {
    XInitThreads();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
