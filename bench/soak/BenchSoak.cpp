// Soaks of vek-update against the emulator process on a private asynchronous
// JACK server: whole updates in a row under load (lost runs), or version
// checks in a row (crashes and hangs at exit). Every run is bounded in time;
// every failed run is printed with its trace.
// Usage: bench_soak update|check RUNS [--load|--no-load] [--load-nice N] [--keep DIR] [--json FILE]
#include "FigureLog.h"
#include "Soak.h"
#include "SoakOptions.h"

#include <QCoreApplication>

#include <cstdio>

int main(int argc, char** argv)
{
    qputenv("JACK_NO_START_SERVER", "1");
    FigureLog figures;
    QString why;
    if (!figures.takeOption(&argc, argv, &why)) {
        std::fprintf(stderr, "bench_soak: %s\n", qPrintable(why));
        return 2;
    }
    QCoreApplication app(argc, argv);
    SoakOptions options;
    if (!options.parse(app.arguments(), &why)) {
        std::fprintf(stderr, "bench_soak: %s\n%s\n", qPrintable(why), qPrintable(SoakOptions::usage()));
        return 2;
    }
    bool ran = false;
    {
        Soak soak(options, &figures);
        ran = soak.run(&why);
    }
    if (!ran)
        std::printf("bench_soak: the soak could not run: %s\n", qPrintable(why));
    if (!figures.write(&why)) {
        std::fprintf(stderr, "bench_soak: %s\n", qPrintable(why));
        return 1;
    }
    return ran ? 0 : 1;
}
