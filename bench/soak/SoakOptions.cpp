/*
 * Turns the command line into the fields of SoakOptions. parse() reads the two positional words
 * before the options, because the mode decides whether load is on by default, and stops at the
 * first thing wrong with the reason in `why`. The fields are filled on the way, so after a false
 * return they may be half set and must not be used.
 */
#include "SoakOptions.h"

#include <QCommandLineParser>

namespace {
constexpr int kMaxRuns = 100000;
constexpr int kMinNice = -20;
constexpr int kMaxNice = 19;

const char* const kLoad = "load";
const char* const kNoLoad = "no-load";
const char* const kLoadNice = "load-nice";
const char* const kKeep = "keep";

void addOptions(QCommandLineParser* parser)
{
    parser->addOption(QCommandLineOption(QLatin1String(kLoad), QStringLiteral("Keep every core busy (update's default).")));
    parser->addOption(QCommandLineOption(QLatin1String(kNoLoad), QStringLiteral("No load (check's default).")));
    parser->addOption(QCommandLineOption(QLatin1String(kLoadNice), QStringLiteral("Niceness added to the load's threads."),
                                         QStringLiteral("N")));
    parser->addOption(QCommandLineOption(QLatin1String(kKeep),
                                         QStringLiteral("Keep each failed run's trace, device log and output in DIR."),
                                         QStringLiteral("DIR")));
}
} // namespace

QString SoakOptions::usage()
{
    return QStringLiteral("usage: bench_soak update|check RUNS [--load|--no-load] [--load-nice N] [--keep DIR] "
                          "[--json FILE]");
}

bool SoakOptions::parse(const QStringList& arguments, QString* why)
{
    QCommandLineParser parser;
    addOptions(&parser);
    // parse(), unlike QCommandLineParser::process(), returns on an error instead of ending the
    // program, so the caller can print the reason together with the usage.
    if (!parser.parse(arguments)) {
        *why = parser.errorText();
        return false;
    }
    const QStringList positional = parser.positionalArguments();
    if (positional.size() != 2) {
        *why = QStringLiteral("name the soak and the number of runs");
        return false;
    }
    if (positional.at(0) == QLatin1String("update")) {
        mode = Mode::Update;
    } else if (positional.at(0) == QLatin1String("check")) {
        mode = Mode::Check;
    } else {
        *why = QStringLiteral("unknown soak \"%1\"").arg(positional.at(0));
        return false;
    }
    bool ok = false;
    runs = positional.at(1).toInt(&ok);
    if (!ok || runs < 1 || runs > kMaxRuns) {
        *why = QStringLiteral("RUNS must be a whole number from 1 to %1").arg(kMaxRuns);
        return false;
    }
    if (parser.isSet(QLatin1String(kLoad)) && parser.isSet(QLatin1String(kNoLoad))) {
        *why = QStringLiteral("--load and --no-load exclude each other");
        return false;
    }
    // An update soak has load unless --no-load is given, a check soak only with --load; both flags
    // together were refused above.
    load = parser.isSet(QLatin1String(kLoad)) || (mode == Mode::Update && !parser.isSet(QLatin1String(kNoLoad)));
    // Without the option loadNice keeps its default of 0, and the load's threads run at the soak's
    // own niceness.
    if (parser.isSet(QLatin1String(kLoadNice))) {
        loadNice = parser.value(QLatin1String(kLoadNice)).toInt(&ok);
        if (!ok || loadNice < kMinNice || loadNice > kMaxNice) {
            *why = QStringLiteral("--load-nice must be from %1 to %2").arg(kMinNice).arg(kMaxNice);
            return false;
        }
    }
    // Empty without --keep, which Soak::keep takes as a sign to write nothing.
    keepDir = parser.value(QLatin1String(kKeep));
    return true;
}
