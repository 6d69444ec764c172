/*
 * Turns the command line into a device configuration, a fault plan and transport settings, or into
 * a one-line reason why it can't. Two constant tables describe the options, and both the help text
 * and the parser are built from them. parse() runs in stages: syntax first, then the device
 * options, then checks between options, then the fault options, whose text goes to
 * FaultPlan::applyOption(), and last DeviceConfig::isValid() on the finished configuration. The
 * first problem ends parsing, and what was read before it stays in the object, so the members are
 * to be used only after a true result.
 */
#include "EmulatorOptions.h"

#include <QCommandLineParser>

namespace {
// One row of an option table. Plain C strings let the tables be constexpr; makeOption() turns them
// into Qt strings when a parser is built.
struct OptionText
{
    // The long name without its dashes. For a fault option it is also the name handed to
    // FaultPlan::applyOption().
    const char* name;
    const char* valueName; // nullptr for a flag
    const char* description;
};

// Device and transport options; the fault options follow in kFaultOptions.
constexpr OptionText kDeviceOptions[] = {
    {"model", "M", "Model: MX, ST, RN, LV, KN, BT (or VEK-MX ...), or a slot 0-6. Default MX."},
    {"instance", "K", "Instance 1-9; instance K > 1 is named \"Arvendale VEK-MX K-1\", and \"Arvendale VEK Series "
                      "K-1\" in update mode. Several emulators of other models or instances share one JACK server, "
                      "each with its own --flash-file. Default 1."},
    {"area", "NAME=VERSION", "A firmware area in the version reply, in order; repeat for more. "
                              "Default BOOT=1.00 and MAIN=1.00."},
    {"main-version", "V", "Version of the MAIN area (shortcut for the default areas). Default 1.00."},
    {"boot-version", "V", "Version of the BOOT area (shortcut for the default areas). Default 1.00."},
    {"update-mode", nullptr, "Start in update mode, under the update-mode port name."},
    {"entry-ms", "MS", "Ports stay away this long when entering update mode. Default 2000."},
    {"restart-ms", "MS", "Ports stay away this long when restarting. Default 2000."},
    {"flash-file", "PATH", "After every flash write, store the flash there: the written sectors in "
                           "ascending sector number, back to back."},
    {"api", "API", "System MIDI to show the ports on: jack (default) or alsa."},
    {"new-clients", nullptr, "Show the ports anew on entering update mode and on restart, each port on a new "
                             "JACK client of the port's name (the server numbers a name in use: \"...-01\"); "
                             "the clients before stay until the end."},
    {"port-names", "SCHEME", "How the ports are named: catalogue (default, \"Arvendale VEK-KN-2\") or alsa, as "
                             "the ALSA sequencer shows a USB device through RtMidi (\"VEK-KN:VEK-KN MIDI 2 24:1\", "
                             "client VEK-KN, client number 20 + 4 x instance); alsa goes with --api jack only."},
    {"log", "PATH", "Also append the log lines to this file."},
    // Options added for telling devices apart.
    {"new-client-numbers", nullptr, "With --port-names alsa: each showing of the ports after the first is under a "
                                    "new client number, 40 above the one before, as the sequencer numbers a "
                                    "re-enumerated card."},
    {"return-instance", "K", "After a restart the ports come back as instance K (1-9), as a system that numbers "
                             "its devices anew."},
};

// A new row here also needs a branch in FaultPlan::applyOption(), or giving the option ends in
// "unknown fault", and an entry in FaultPlan's own name list. valueName must agree with that
// branch: with nullptr the branch gets an empty text.
constexpr OptionText kFaultOptions[] = {
    {"no-reply", "N[:K|:always][@M]", "Withhold the reply to request N (1-15, the updater's numbers; 8 is the "
                                       "area status report, 2 the update-mode confirmation) K times (default once) "
                                       "or always, starting with its M-th arrival (default 1st). The request "
                                       "itself is still carried out. A withheld model name reply also holds back the update-mode "
                                       "confirmation that follows it. Repeatable."},
    {"ng", "N[:K|:always][@M]", "Answer request N with status NG (7F) K times or always from its M-th arrival, "
                                 "without carrying it out. For 8 the area status report fails; for 2 the "
                                 "update-mode confirmation. Repeatable."},
    {"delay", "[N:]MS", "Delay every reply by MS ms, or with N: only the replies to request N. Replies keep "
                        "their order. Repeatable."},
    {"model-id", "V", "Report model ID V (0-127) instead of the model's slot, e.g. 0 or 7."},
    {"no-update-mode", nullptr, "Never enter update mode: the entry request is ignored and the ports stay."},
    {"confirm-first", nullptr, "In update mode send the update-mode confirmation before the model name reply."},
    {"no-return", nullptr, "After a restart the ports go away and never come back."},
    {"vanish-after-block", "K", "After answering the K-th block message since entering update mode, the "
                                "ports go away for good."},
    {"fail-sector", "S[:K|:always][@M]", "The area status report for sector number S fails (status 7F) K "
                                          "times or always, from its M-th report. Repeatable."},
    {"long-ng", "N[:K|:always][@M]", "Answer request N with a reply one byte longer than usual whose status "
                                      "is NG (7F), K times or always from its M-th arrival; the request itself "
                                      "is carried out. Repeatable."},
    {"late", "N[:K|:always][@M]/MS", "Send the replies to those arrivals of request N MS ms late, on top of "
                                      "any delay; later replies keep their order. Repeatable."},
    {"lose", "N[:K|:always][@M]", "Those arrivals of request N never reach the device: nothing is carried "
                                   "out or answered. Repeatable."},
    {"keep-version", nullptr, "After the restart the areas run their old versions, whatever was written."},
    // Garbled replies and links.
    {"long-reply", "N[:K|:always][@M]/LEN[/STATUS]", "Just before those replies to request N (0: every request), "
                                                       "send a copy LEN bytes long (00 bytes before its end) with "
                                                       "STATUS (0-127, default 7F) in its status place; for 15 that "
                                                       "is the model ID. The input reads only the first 1024 bytes "
                                                       "of a longer one. Repeatable."},
    {"echo", nullptr, "Send every message received back out unchanged, as a MIDI thru loop does."},
    {"store-wrong", "S", "Store sector number S in flash with its first byte changed, after its data checked "
                         "out: the area checksum then fails, yet the area runs its new version after the restart. "
                         "Repeatable."},
};

// A value name makes the parser demand a value after the option; without one the option is a flag.
QCommandLineOption makeOption(const OptionText& o)
{
    if (o.valueName)
        return QCommandLineOption(QString::fromLatin1(o.name), QString::fromLatin1(o.description),
                                  QString::fromLatin1(o.valueName));
    return QCommandLineOption(QString::fromLatin1(o.name), QString::fromLatin1(o.description));
}

// Shared by helpText() and parse(), so the help lists the same options that parsing accepts.
void addAll(QCommandLineParser* parser)
{
    parser->setApplicationDescription(QStringLiteral(
        "A VEK device on system MIDI for tests and demonstrations. It shows a port pair named like the device, "
        "answers the updater's requests, goes through update mode and restart as the device does, and logs "
        "every message in (IN) and out (OUT) as a time-stamped hex line and its own events (--). "
        "SIGINT or SIGTERM releases the ports and ends it."));
    parser->addHelpOption();
    parser->addVersionOption();
    for (const OptionText& o : kDeviceOptions)
        parser->addOption(makeOption(o));
    for (const OptionText& o : kFaultOptions)
        parser->addOption(makeOption(o));
}

// Writes *out only on success, so a rejected text leaves the default in place. Both limits are
// included: with 1 to 9, "9" is taken, while "10" and "9x" are refused.
bool readNumber(const QString& text, int min, int max, int* out)
{
    bool ok = false;
    const int v = text.toInt(&ok);
    // ok has to be tested as well as the range: a failed toInt() returns 0, which would pass for
    // options whose range starts at 0, such as entry-ms.
    if (!ok || v < min || v > max)
        return false;
    *out = v;
    return true;
}
} // namespace

// Needs no earlier parse(): it fills a parser of its own just for the text.
QString EmulatorOptions::helpText()
{
    QCommandLineParser parser;
    addAll(&parser);
    return parser.helpText();
}

// Meant for a fresh object. Options that are not given mostly leave their member as it was, and
// the fault rules are appended, so a second call would add to the results of the first. why must
// not be null, since the error paths write through it.
bool EmulatorOptions::parse(const QStringList& arguments, QString* why)
{
    QCommandLineParser parser;
    addAll(&parser);
    // QCommandLineParser::parse() reports errors by its result, where process() would print and
    // end the program itself. Unknown options and missing values stop here.
    if (!parser.parse(arguments)) {
        *why = parser.errorText();
        return false;
    }
    if (!parser.positionalArguments().isEmpty()) {
        *why = QStringLiteral("unexpected argument %1").arg(parser.positionalArguments().first());
        return false;
    }
    // Recorded before any value is checked, so a caller can see a help or version request even
    // when a later option makes the result false.
    helpRequested = parser.isSet(QStringLiteral("help"));
    versionRequested = parser.isSet(QStringLiteral("version"));
    if (parser.isSet(QStringLiteral("model"))) {
        // An unknown model leaves -1 in config.slot, one more reason not to use the configuration
        // after a failure.
        config.slot = DeviceConfig::slotFor(parser.value(QStringLiteral("model")));
        if (config.slot < 0) {
            *why = QStringLiteral("unknown model %1").arg(parser.value(QStringLiteral("model")));
            return false;
        }
    }
    // Each row ties an option to the member it fills and its inclusive range. The times end at
    // 600000 ms, ten minutes. return-instance starts at 1, so the 0 that means "keep the instance"
    // comes from leaving the option out.
    const struct
    {
        const char* name;
        int* target;
        int min;
        int max;
    } numbers[] = {
        {"instance", &config.instance, DeviceConfig::kFirstInstance, DeviceConfig::kLastInstance},
        {"entry-ms", &config.updateModeEntryMs, 0, 600000},
        {"restart-ms", &config.restartMs, 0, 600000},
        {"return-instance", &config.returnInstance, DeviceConfig::kFirstInstance, DeviceConfig::kLastInstance},
    };
    for (const auto& n : numbers) {
        const QString name = QString::fromLatin1(n.name);
        if (parser.isSet(name) && !readNumber(parser.value(name), n.min, n.max, n.target)) {
            *why = QStringLiteral("--%1 %2: not a number from %3 to %4").arg(name, parser.value(name)).arg(n.min).arg(n.max);
            return false;
        }
    }
    if (parser.isSet(QStringLiteral("area"))) {
        // The first --area replaces the default BOOT and MAIN areas instead of adding to them; the
        // given areas then keep their order on the command line.
        config.areas.clear();
        for (const QString& a : parser.values(QStringLiteral("area"))) {
            const int eq = a.indexOf(QLatin1Char('='));
            // Refuses both a missing "=" (-1) and an empty name (0). The split is at the first
            // "=", so "MAIN=1.0=b" gives area MAIN with version "1.0=b".
            if (eq <= 0) {
                *why = QStringLiteral("--area %1: write NAME=VERSION").arg(a);
                return false;
            }
            config.areas.append({a.left(eq), a.mid(eq + 1)});
        }
    }
    // Comes after --area, so a version given here wins over the one in the area list: "--area
    // MAIN=1.00 --main-version 2.00" ends with MAIN at 2.00. It changes existing areas and adds
    // none; a list without that name stays as it is.
    for (auto [option, area] : {std::pair{"main-version", "MAIN"}, std::pair{"boot-version", "BOOT"}}) {
        if (!parser.isSet(QString::fromLatin1(option)))
            continue;
        for (DeviceConfig::Area& a : config.areas) {
            if (a.name == QLatin1String(area))
                a.version = parser.value(QString::fromLatin1(option));
        }
    }
    // These are assigned whether the option is there or not: a missing flag gives false and a
    // missing value an empty string, which for the flash file means that none is written.
    config.startInUpdateMode = parser.isSet(QStringLiteral("update-mode"));
    config.flashFile = parser.value(QStringLiteral("flash-file"));
    logFile = parser.value(QStringLiteral("log"));
    newClients = parser.isSet(QStringLiteral("new-clients"));
    if (parser.isSet(QStringLiteral("api")))
        api = parser.value(QStringLiteral("api")).toLower();
    // Also runs on the default, which passes. The value was lowered first, so "ALSA" is accepted
    // too.
    if (api != QLatin1String("jack") && api != QLatin1String("alsa")) {
        *why = QStringLiteral("--api %1: jack or alsa").arg(api);
        return false;
    }
    const QString names = parser.value(QStringLiteral("port-names")).toLower();
    // An empty string is what the parser returns when the option is absent, so it has to pass and
    // counts as catalogue.
    if (!names.isEmpty() && names != QLatin1String("catalogue") && names != QLatin1String("alsa")) {
        *why = QStringLiteral("--port-names %1: catalogue or alsa").arg(names);
        return false;
    }
    config.alsaNames = names == QLatin1String("alsa");
    config.newClientNumbers = parser.isSet(QStringLiteral("new-client-numbers"));
    // New client numbers only mean something in names that carry a client number, which the
    // catalogue's names don't.
    if (config.newClientNumbers && !config.alsaNames) {
        *why = QStringLiteral("--new-client-numbers goes with --port-names alsa");
        return false;
    }
    // The sequencer numbers its clients itself and would add its numbers to these.
    if (config.alsaNames && api == QLatin1String("alsa")) {
        *why = QStringLiteral("--port-names alsa goes with --api jack only");
        return false;
    }
    // Goes by the table, so different faults are applied in table order, while repeats of one
    // option keep their command-line order. That order matters where the first match or the last
    // value wins, as with late and delay.
    for (const OptionText& o : kFaultOptions) {
        const QString name = QString::fromLatin1(o.name);
        if (!parser.isSet(name))
            continue;
        // A flag has no values to loop over, so one empty string makes the loop run once for it,
        // however often the flag was given.
        const QStringList values = o.valueName ? parser.values(name) : QStringList{QString()};
        for (const QString& v : values) {
            // applyOption() leaves its reason in *why, and the option's name is put in front:
            // "--model-id 200" gives "--model-id: "200": the model ID must be 0 to 127".
            if (!faults.applyOption(name, v, why)) {
                *why = QStringLiteral("--%1: %2").arg(name, *why);
                return false;
            }
        }
    }
    // Last, because it judges the configuration as a whole, after every option has had its effect
    // on it.
    return config.isValid(why);
}
