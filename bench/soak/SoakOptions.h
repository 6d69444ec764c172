#pragma once

#include <QString>
#include <QStringList>

// The command line of bench_soak: which soak, how many runs, the load beside
// it and where failed runs' files are kept.
class SoakOptions
{
public:
    enum class Mode { Update, Check };

    // `arguments` as the process got them, program first, without "--json".
    // False with the reason on bad usage.
    bool parse(const QStringList& arguments, QString* why);
    static QString usage();

    Mode mode = Mode::Update;
    int runs = 0;
    bool load = true;  // spinning threads on every core during the soak
    int loadNice = 0;  // added to their niceness
    QString keepDir;   // trace, device log and output of each failed run
};
