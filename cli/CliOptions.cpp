/*
 * Turns the process arguments into a CliOptions and builds the help text, both from the same two
 * tables. Parsing stores each option through the member pointer of its row, returns early for help
 * and version, then finds the command and applies the rules between options; the first broken rule
 * gives the reason. The help feeds the same rows to a parser of its own and appends commands, exit
 * codes, notes and JSON keys, wrapped to the asked width. A new row in the option table is thus
 * parsed, stored, bound to its command and listed without further code.
 */
#include "CliOptions.h"

#include "EventKeys.h"
#include "ExitCode.h"
#include "StdinLineReader.h"

#include <QCommandLineParser>

#include <algorithm>
#include <array>

using namespace Qt::Literals::StringLiterals;

namespace {

// The name is compared exactly, case included, so "Update" is an unknown command.
struct CommandName {
    QLatin1StringView name;
    CliOptions::Command command;
    QLatin1StringView summary;
};

// The size must equal the number of rows: a missing row would be filled with an empty name and
// Command::None.
constexpr std::array<CommandName, 3> kCommands{{
    {"list"_L1, CliOptions::Command::List,
     "every VEK device the MIDI system shows: model, instance, ports, the naming scheme that recognised them, "
     "backend, mode; then every other port whose name contains a model name, and why it makes no device"_L1},
    {"check"_L1, CliOptions::Command::Check,
     "identify the device, read its versions and say whether new firmware is available"_L1},
    {"update"_L1, CliOptions::Command::Update,
     "write the embedded firmware into the device, restart it and read its versions back; "
     "with --all into every connected device, one after another (or several at once with --jobs)"_L1},
}};

// One option; `commands` lists where it is allowed (empty: everywhere).
struct OptionEntry {
    // The long name comes last, because firstName() takes the last one for lookups and for
    // messages that put "--" before it.
    QLatin1StringView names;   // comma-separated
    QLatin1StringView valueName;
    QLatin1StringView description;
    // Exactly one of flag and value is set in a row; parse() writes through value whenever flag is
    // null. A row with value also needs a valueName, or the parser would take the option as one
    // without an argument.
    bool CliOptions::*flag;
    QString CliOptions::*value;
    // One command, or None for an option that no single command owns. An option for two of the
    // three commands cannot be said here and needs its own check in parse(), as --port has.
    CliOptions::Command only;
};

// The order here is the order of the options in the help. As with the commands, a size larger than
// the list would add empty rows, and their two null pointers would break the loop in parse().
constexpr std::array<OptionEntry, 13> kOptions{{
    {"h,help"_L1, {}, "Show this help."_L1, &CliOptions::help, nullptr, CliOptions::Command::None},
    {"version"_L1, {}, "Show the program's version and the firmware it carries."_L1, &CliOptions::version, nullptr,
     CliOptions::Command::None},
    {"versions"_L1, {}, "list: also read each device's firmware versions."_L1, &CliOptions::versions, nullptr,
     CliOptions::Command::List},
    {"y,yes"_L1, {}, "update: write without asking first."_L1, &CliOptions::yes, nullptr, CliOptions::Command::Update},
    {"allow-downgrade"_L1, {}, "update: write the embedded firmware even when the device's is newer."_L1,
     &CliOptions::allowDowngrade, nullptr, CliOptions::Command::Update},
    {"force"_L1, {},
     "update: write even when the device reports this firmware as installed, or reports no usable version."_L1,
     &CliOptions::force, nullptr, CliOptions::Command::Update},
    {"all"_L1, {},
     "update: every connected device that needs it, one after another, devices left in update mode first; "
     "ends with a table of every device."_L1,
     &CliOptions::all, nullptr, CliOptions::Command::Update},
    {"stop-on-error"_L1, {}, "update --all: leave the remaining devices alone after the first that fails."_L1,
     &CliOptions::stopOnError, nullptr, CliOptions::Command::Update},
    {"jobs"_L1, "N"_L1,
     "update --all: write up to N devices at the same time (default 1: one after another); above 1 with --yes."_L1, nullptr,
     &CliOptions::jobsText, CliOptions::Command::Update},
    {"port"_L1, "TEXT"_L1,
     "check, update: the device whose port name contains TEXT (ignoring case) instead of the known names. "
     "TEXT must match exactly one port name; with several devices connected, check and update need it (or "
     "--all). With --all: only the devices whose port names contain TEXT."_L1,
     nullptr, &CliOptions::port, CliOptions::Command::None},
    {"json"_L1, {}, "One JSON object per line for each event."_L1, &CliOptions::json, nullptr,
     CliOptions::Command::None},
    {"log"_L1, "FILE"_L1, "Append the protocol trace to FILE."_L1, nullptr, &CliOptions::logFile,
     CliOptions::Command::None},
    {"v,verbose"_L1, {}, "Print the protocol trace on stderr."_L1, &CliOptions::verbose, nullptr,
     CliOptions::Command::None},
}};

// The keys of a table, apart by commas.
template <typename Rows>
QString keyList(const Rows& rows)
{
    QStringList keys;
    for (const auto& row : rows) {
        // A row without a key is skipped, so the list shows no gap between two commas.
        if (!row.key.isEmpty())
            keys << QString(row.key);
    }
    return keys.join(u", "_s);
}

void addOptions(QCommandLineParser* parser)
{
    // Makes "-help" mean --help instead of the single letters h, e, l and p. The price is that
    // short options cannot be joined: "-yv" is read as one long name.
    parser->setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    for (const OptionEntry& entry : kOptions) {
        const QStringList names = QString(entry.names).split(u',');
        // Without a value name the parser treats the option as a plain switch and leaves the next
        // argument alone.
        if (entry.valueName.isEmpty())
            parser->addOption(QCommandLineOption(names, entry.description));
        else
            parser->addOption(QCommandLineOption(names, entry.description, entry.valueName));
    }
    // This only feeds the help text; the parser does not check positional arguments against it, so
    // parse() counts and matches them itself.
    parser->addPositionalArgument(u"command"_s, u"list, check or update"_s, u"list|check|update"_s);
}

constexpr int kDefaultHelpWidth = 80;
// Narrower than this, the columns leave no room for words.
constexpr int kNarrowestHelp = 40;
// Two spaces, the six letters of "update" and three more make 11. A command name of nine letters
// or more would run into its summary, since hanging() puts no space of its own after the head.
constexpr int kCommandIndent = 11;  // "  update   "
constexpr int kExitCodeIndent = 6;  // "  10  "

// `text` in lines of at most `width` columns: the first begins with `head`
// padded to `indent`, the others with `indent` spaces. A word longer than a
// line stands on a line of its own.
QString hanging(const QString& head, int indent, const QString& text, int width)
{
    // Runs of spaces collapse into one, and an empty text still gives the padded head and a line
    // break.
    const QStringList words = text.split(u' ', Qt::SkipEmptyParts);
    QString result;
    QString line = head.leftJustified(indent);
    bool lineHasWord = false;
    for (const QString& word : words) {
        // The 1 is the space before the word: at width 40, a line of 35 columns still takes a word
        // of 4 (exactly 40) but not one of 5. Without the lineHasWord test, an overlong word would
        // first push out a line holding nothing but the head or the indent.
        if (lineHasWord && line.size() + 1 + word.size() > width) {
            result += line + u'\n';
            line = QString(indent, u' ');
            lineHasWord = false;
        }
        if (lineHasWord)
            line += u' ';
        line += word;
        lineHasWord = true;
    }
    return result + line + u'\n';
}

QString firstName(const OptionEntry& entry)
{
    // "h,help" gives "help", and a lone "port" gives itself.
    return QString(entry.names).split(u',').constLast();
}

} // namespace

// Expects a freshly built object: command must still be None for an unknown word to be noticed,
// and jobs keeps its 1 when --jobs is absent. On false, `why` is set and the fields may be partly
// filled, so they should not be used.
bool CliOptions::parse(const QStringList& arguments, QString* why)
{
    QCommandLineParser parser;
    addOptions(&parser);
    // parse() hands errors back, where process() would print them and end the program itself.
    if (!parser.parse(arguments)) {
        *why = parser.errorText();
        return false;
    }
    // Absent options store false or an empty text. When an option with a value is given twice, the
    // last one counts.
    for (const OptionEntry& entry : kOptions) {
        const QString name = firstName(entry);
        if (entry.flag)
            this->*entry.flag = parser.isSet(name);
        else
            this->*entry.value = parser.value(name);
    }
    // Help and version need no command and skip the checks below, so the caller must look at these
    // two flags before command, which is still None here.
    if (help || version)
        return true;
    const QStringList positional = parser.positionalArguments();
    if (positional.isEmpty()) {
        *why = u"Name a command: list, check or update."_s;
        return false;
    }
    if (positional.size() > 1) {
        *why = u"Unexpected argument \"%1\"."_s.arg(positional.at(1));
        return false;
    }
    for (const CommandName& c : kCommands) {
        if (positional.first() == c.name)
            command = c.command;
    }
    if (command == Command::None) {
        *why = u"Unknown command \"%1\"."_s.arg(positional.first());
        return false;
    }
    // Has to follow the choice of the command. For "check --yes", the row allows only Update while
    // command is Check, so the message is "--yes is not an option of check."
    for (const OptionEntry& entry : kOptions) {
        if (entry.only != Command::None && entry.only != command && parser.isSet(firstName(entry))) {
            *why = u"--%1 is not an option of %2."_s.arg(firstName(entry), positional.first());
            return false;
        }
    }
    // Only isSet() tells an empty --port from an absent one; let through, it would act as if no
    // port had been named.
    if (parser.isSet(u"port"_s) && port.isEmpty()) {
        *why = u"--port needs a text."_s;
        return false;
    }
    if (parser.isSet(u"jobs"_s)) {
        bool number = false;
        // Words, an empty text and numbers too large for an int leave `number` false; 0 and 33
        // convert but fall outside 1 to 32. The message quotes the text as typed, which is why it
        // is kept beside the number.
        jobs = jobsText.toInt(&number);
        if (!number || jobs < 1 || jobs > kMostJobs) {
            *why = u"--jobs %1: not a number from 1 to %2."_s.arg(jobsText).arg(kMostJobs);
            return false;
        }
        // Holds for "--jobs 1" as well, although that equals the default.
        if (!all) {
            *why = u"--jobs needs --all."_s;
            return false;
        }
        // Questions of several devices at once could not be told apart.
        if (jobs > 1 && !yes) {
            *why = u"--jobs above 1 needs --yes."_s;
            return false;
        }
    }
    if (stopOnError && !all) {
        *why = u"--stop-on-error needs --all."_s;
        return false;
    }
    // The row of --port is open to all commands because check and update share it, so list is
    // turned away here. An empty text was already refused above.
    if (command == Command::List && !port.isEmpty()) {
        *why = u"--port is not an option of list."_s;
        return false;
    }
    return true;
}

int CliOptions::helpWidth()
{
    bool set = false;
    const int columns = qEnvironmentVariableIntValue("COLUMNS", &set);
    // COLUMNS counts only when it is a positive whole number; otherwise the terminal's width is
    // tried, then the default.
    if (set && columns > 0)
        return columns;
    const int terminal = StdinLineReader::stdoutColumns();
    return terminal > 0 ? terminal : kDefaultHelpWidth;
}

QString CliOptions::helpText(int width)
{
    // Raises small widths to 40, so that even behind the widest indent of 12 there are 28 columns
    // for words.
    width = std::max(width, kNarrowestHelp);
    QCommandLineParser parser;
    parser.setApplicationDescription(
        u"Updates the firmware of a VEK device connected over USB MIDI, as the updater window does."_s);
    addOptions(&parser);
    QString text = parser.helpText();
    // The parser names the program as it was started: its whole path when
    // started by one, and on Windows always.
    const QString usage = u"Usage: "_s;
    // In "Usage: /usr/bin/vek-update [options]" the marker is found at 26 and the prefix is 7
    // long, so the 19 characters between them are replaced by the bare name. If the marker is
    // absent, the index is -1, the test fails and the line stays as it is.
    const qsizetype options = text.indexOf(u" [options]"_s);
    if (text.startsWith(usage) && options > usage.size())
        text.replace(usage.size(), options - usage.size(), u"vek-update"_s);
    text += u"\nCommands:\n"_s;
    for (const CommandName& c : kCommands)
        text += hanging(u"  "_s + c.name, kCommandIndent, c.summary, width);
    text += u"\nExit codes:\n"_s;
    // The code is right-aligned in two places, so 0 and 10 end in the same column.
    for (const ExitCodeMeaning& e : kExitCodes)
        text += hanging(u"  %1"_s.arg(int(e.code), 2), kExitCodeIndent, e.meaning, width);
    text += u'\n'
        + hanging({}, 0,
                  u"During an update, interrupts are refused; a third Ctrl+C within 3 seconds ends the program and "
                  u"leaves the device in update mode, from which \"vek-update update\" recovers it."_s,
                  width);
    text += u'\n' + hanging({}, 0, u"update --all puts one device into update mode at a time and brings each back under its own port "
            u"name before the next. It ends with a table, one row per device: model, instance, port, main version "
            u"before and after, and the result (updated, up to date, skipped because its firmware is newer, failed with the "
            u"reason, or not started). It exits with 0 when every device ended updated or up to date, otherwise "
            u"with the code of the first device that did not (the codes above); an interrupt leaves the devices "
            u"not yet started alone and exits with 10. With --json each row is a \"device\" event, followed by "
            u"one \"summary\"."_s, width);
    text += u'\n'
        + hanging({}, 0,
                  u"update --all --jobs N writes up to N devices at the same time, each by its own run with its own "
                  u"ports, retries and time-outs; the table, the exit code and --stop-on-error (no device is started "
                  u"after one failed; those running finish) mean the same. Each line of a device's run begins with its "
                  u"model and instance. Where the port names tell the devices apart in update mode and after a restart "
                  u"(the known names, \"Arvendale VEK-MX 2-1\"), devices enter update mode and restart at the same "
                  u"time; under names that number the devices by their order (ALSA, bridges), one device at a time "
                  u"leaves its ports and comes back, while the others' firmware is written. A device that cannot be "
                  u"told from another is left alone and its row says why."_s,
                  width);
    text += u'\n'
        + hanging({}, 0,
                  u"With --json, one JSON object per line; its \"event\" is found, identified, versions, phase, "
                  u"progress, notice, question, then one done or error (list: device, port; update --all: a device "
                  u"row each, then summary). Versions are a list of {\"area\", \"device\", \"file\"}, ports a pair "
                  u"{\"in\", \"out\"}, null where there is no value. Match the stable keys, not the texts; the man "
                  u"page and the README describe every event and key."_s,
                  width);
    // Fits the longest head, "  question" with 10 characters, plus two spaces. The lists come from
    // the EventKeys tables, so a key added there shows up here by itself.
    constexpr int kKeyIndent = 12;
    text += u"\nJSON keys:\n"_s + hanging(u"  phase"_s, kKeyIndent, keyList(EventKeys::kPhases), width)
          + hanging(u"  outcome"_s, kKeyIndent, keyList(EventKeys::kOutcomes), width)
          + hanging(u"  notice"_s, kKeyIndent, keyList(EventKeys::kNotices), width)
          + hanging(u"  question"_s, kKeyIndent, keyList(EventKeys::kQuestions), width)
          + hanging(u"  result"_s, kKeyIndent, keyList(EventKeys::kResults), width);
    return text;
}
