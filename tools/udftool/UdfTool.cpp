/*
 * Turns command-line arguments into an update data file or a report on one. run() picks the
 * command from the first argument, and each path ends in an exit code for main() to return. For
 * pack, the arguments pass through parseOptions() into buildFromImage(), which fills a UdfWriter
 * whose finished bytes go to disk; info and verify both open their file through openFile() and
 * leave its reading to a UdfExaminer. Results go to m_out and complaints to m_err, and both are
 * flushed before a command returns.
 */
#include "UdfTool.h"

#include "UFByteView.h"
#include "UFFormat.h"
#include "UdfExaminer.h"
#include "UdfWriter.h"
#include "UpdateFile.h"
#include "VekVersion.h"

#include <QFile>
#include <QHash>
#include <QSaveFile>

#include <limits>
#include <memory>

namespace {

// The one list of what pack accepts: parseOptions() uses it to recognise names and to fill in
// defaults. A new row makes an option legal, but it has no effect until buildFromImage() reads it.
struct PackOption
{
    // Without the leading dashes, because parseOptions() strips them before comparing.
    const char* name;
    const char* defaultValue; // nullptr: the option is required
};

// Defaults are kept as text so that they pass through the same parsing and range checks as typed
// values.
constexpr PackOption kPackOptions[] = {
    {"image", nullptr},
    {"output", nullptr},
    {"model", nullptr},
    {"area", nullptr},
    {"version", nullptr},
    {"sectors", nullptr},
    {"sector-size", "1024"},
    {"erase-time", "10"},
    {"write-time", "10"},
    {"block-size", "128"},
    {"format-version", UdfWriter::kDefaultFormatVersion},
    {"area-value", "0"},
    {"area-text", ""},
    {"area-word", "10"},
    {"magic", UdfWriter::kDefaultMagic},
};

// Sector numbers are 16-bit; a table holds at most a signed 16-bit count.
constexpr qint64 kMaxSectorNumber = std::numeric_limits<quint16>::max();
constexpr qint64 kMaxSectors = std::numeric_limits<qint16>::max();

// The defaults and limits quoted here are plain text, not derived from kPackOptions or the range
// checks, so a change there has to be repeated here.
const char kHelp[] = R"(Usage: udftool <command> [arguments]

Builds, shows and checks VEK update data files (.udf).

Commands:
  pack      build an update data file from a raw firmware image
  info      print the layout of FILE: areas, sectors, checksums, blocks, CRC-32
  verify    check FILE against the five consistency rules, naming each broken one
  help      print this text (also -h, --help)
  --version print udftool's version (it carries no firmware of its own)

udftool pack --image IMAGE --output FILE --model TEXT --area TEXT --version TEXT
             --sectors LIST [options]
  --image FILE            raw firmware image; its length must equal the sum of
                          the sector sizes; it is cut into sectors in table order
  --output FILE           the update data file to write (replaced only when complete)
  --model TEXT            model name, at most 16 ASCII characters
  --area TEXT             area name, at most 8 ASCII characters, e.g. MAIN
  --version TEXT          firmware version major.minor, at most 8 characters
  --sectors LIST          device sector numbers in table order, 0..65535,
                          e.g. 12-31 or 0,1,4-7
  --sector-size N[,N...]  bytes per sector: one value for every sector or one
                          value per sector (default 1024)
  --erase-time N          erase time in units of 100 ms, 1..32767 (default 10)
  --write-time N          write time in units of 100 ms, 1..32767 (default 10)
  --block-size N          data bytes per transfer block, 1..2147483647 (default 128)
  --format-version TEXT   format version text, at most 8 characters (default V1.00)
  --area-value N          32-bit value kept in the area header (default 0)
  --area-text TEXT        text kept in the area header, at most 32 characters
                          (default empty)
  --area-word N           16-bit value kept in the area header (default 10)
  --magic TEXT            file magic, at most 8 characters (default MMPFUPDD)
  Options take their value as the next argument or after '='. Numbers are
  decimal, or hexadecimal after 0x.
  Sector checksums, header and data sizes and the CRC-32 are computed.

udftool info FILE
udftool verify FILE
  The rules that verify checks:
    header size       header size = 84 + 16 x sector count, for every area
    data size         data size = sum of the sector data sizes, for every area
    file size         file size = 20 + sum of (header size + data size) + 4
    sector checksum   each sector checksum = (0 - sum of its data bytes) mod 256
    check value       the last 4 bytes = CRC-32 of every byte before them
  Of these the updater itself checks only "file size" and "check value"; it
  also refuses records, tables and sector data that do not fit the file.

Exit codes:
  0  success; for verify, all five rules hold
  1  the file is not a valid update data file: verify found a broken rule, or
     info could not walk its layout to the end
  2  usage error: unknown command or option, missing or invalid value
  3  a file cannot be read or written, or is larger than 64 MiB
)";

// One --name value (or --name=value) per option, each at most once.
bool parseOptions(const QStringList& args, QHash<QString, QString>* values, QString* problem)
{
    for (int i = 0; i < args.size(); ++i) {
        QString arg = args[i];
        // A bare "--" has length 2 and is refused, since it would leave an empty option name.
        if (!arg.startsWith(QLatin1String("--")) || arg.size() == 2) {
            *problem = QStringLiteral("unexpected argument \"%1\"").arg(arg);
            return false;
        }
        arg.remove(0, 2);
        QString value;
        // Only the first '=' separates name from value: "--model=A=B" gives the option "model" the
        // value "A=B".
        const qsizetype eq = arg.indexOf(QLatin1Char('='));
        if (eq >= 0) {
            value = arg.mid(eq + 1);
            arg.truncate(eq);
        } else if (i + 1 < args.size()) {
            // The next argument is taken as it stands, dashes included, so "--area-value -5"
            // works. Advancing i keeps the value from being read as an option of its own.
            value = args[++i];
        } else {
            *problem = QStringLiteral("option --%1 needs a value").arg(arg);
            return false;
        }
        bool known = false;
        for (const PackOption& option : kPackOptions)
            known = known || arg == QLatin1String(option.name);
        if (!known) {
            *problem = QStringLiteral("unknown option --%1").arg(arg);
            return false;
        }
        // This works because defaults are added only after the loop; until then the hash holds
        // nothing but typed options.
        if (values->contains(arg)) {
            *problem = QStringLiteral("option --%1 is given twice").arg(arg);
            return false;
        }
        values->insert(arg, value);
    }
    // Once this loop completes, every name in the table has an entry, so buildFromImage() can look
    // values up without testing for their presence.
    for (const PackOption& option : kPackOptions) {
        const QString name = QLatin1String(option.name);
        if (values->contains(name))
            continue;
        if (!option.defaultValue) {
            *problem = QStringLiteral("option --%1 is required").arg(name);
            return false;
        }
        values->insert(name, QLatin1String(option.defaultValue));
    }
    return true;
}

// Decimal, or hexadecimal after 0x; a leading 0 is not octal.
bool parseNumber(const QString& text, qint64 min, qint64 max, qint64* value)
{
    const QString t = text.trimmed();
    const bool hex = t.startsWith(QLatin1String("0x"), Qt::CaseInsensitive);
    bool ok = false;
    // The prefix is cut off before conversion, so "0x10" gives 16 and "010" gives 10. A number too
    // large for 64 bits clears ok. "-0x5" does not start with 0x, is tried as decimal and fails.
    const qint64 v = hex ? t.mid(2).toLongLong(&ok, 16) : t.toLongLong(&ok, 10);
    // On failure *value keeps what it held before.
    if (!ok || v < min || v > max)
        return false;
    *value = v;
    return true;
}

// "12-31" or "0,1,4-7": numbers and ascending ranges, in the order given.
bool parseSectorList(const QString& text, QVector<quint16>* numbers)
{
    // Empty parts are kept by split(), so an empty list, a doubled comma or a trailing comma
    // yields a part that parseNumber() refuses.
    for (const QString& part : text.split(QLatin1Char(','))) {
        // A single number gives one element that is both first() and last(), so "5" is handled as
        // the range 5 to 5.
        const QStringList bounds = part.split(QLatin1Char('-'));
        qint64 first = 0;
        qint64 last = 0;
        // The order matters: first must be parsed before it serves as the lower limit for last,
        // which is what refuses a descending range such as "7-4".
        if (bounds.size() > 2 || !parseNumber(bounds.first(), 0, kMaxSectorNumber, &first)
            || !parseNumber(bounds.last(), first, kMaxSectorNumber, &last))
            return false;
        // Counted before anything of the range is appended: "0-65535" would add 65536 numbers and
        // is turned away at once.
        if (numbers->size() + (last - first + 1) > kMaxSectors)
            return false;
        // The counter is 64-bit on purpose. A quint16 would wrap from 65535 to 0 and the loop
        // would not end for a range reaching the top number.
        for (qint64 n = first; n <= last; ++n)
            numbers->append(static_cast<quint16>(n));
    }
    return !numbers->isEmpty();
}

} // namespace

// Only references are kept, so both streams must outlive the tool; main() declares them before it.
UdfTool::UdfTool(QTextStream& out, QTextStream& err)
    : m_out(out)
    , m_err(err)
{
}

// Uses both streams one last time, so they must still exist here.
UdfTool::~UdfTool()
{
    m_out.flush();
    m_err.flush();
}

QString UdfTool::helpText()
{
    return QString::fromLatin1(kHelp);
}

int UdfTool::run(const QStringList& args)
{
    // Has to come before first(), which must not be called on an empty list.
    if (args.isEmpty())
        return usageError(QStringLiteral("no command given"));
    const QString command = args.first();
    const QStringList rest = args.mid(1);
    // Arguments after a help or version command are ignored.
    if (command == QLatin1String("help") || command == QLatin1String("-h") || command == QLatin1String("--help")) {
        m_out << helpText();
        m_out.flush();
        return ExitOk;
    }
    if (command == QLatin1String("--version")) {
        m_out << QString::fromStdString(vek::versionLine("udftool"));
        m_out.flush();
        return ExitOk;
    }
    if (command == QLatin1String("pack"))
        return pack(rest);
    if (command == QLatin1String("info"))
        return info(rest);
    if (command == QLatin1String("verify"))
        return verify(rest);
    return usageError(QStringLiteral("unknown command \"%1\"").arg(command));
}

// Returns the exit code so that a caller can report and leave in one statement.
int UdfTool::usageError(const QString& problem)
{
    m_err << "udftool: " << problem << "\nTry 'udftool --help'.\n";
    m_err.flush();
    return ExitUsage;
}

// *code is written only when null is returned; the callers start it at ExitOk and read it only in
// that case.
std::unique_ptr<UdfExaminer> UdfTool::openFile(const QStringList& args, const QString& command, int* code)
{
    // Anything starting with two dashes is taken for an option, which neither command has. A file
    // with such a name can still be given as "./--name".
    if (args.size() != 1 || args.first().startsWith(QLatin1String("--"))) {
        *code = usageError(QStringLiteral("%1 takes exactly one FILE").arg(command));
        return nullptr;
    }
    auto examiner = std::make_unique<UdfExaminer>(args.first());
    // Only a file that cannot be read stops here. One that reads but is malformed goes on, so that
    // info can show it and verify can name the broken rules.
    if (!examiner->readable()) {
        m_err << "udftool: " << examiner->errorText() << "\n";
        m_err.flush();
        *code = ExitIo;
        return nullptr;
    }
    return examiner;
}

int UdfTool::info(const QStringList& args)
{
    int code = ExitOk;
    const auto examiner = openFile(args, QStringLiteral("info"), &code);
    if (!examiner)
        return code;
    // Printed even when the layout could not be walked to its end; the exit code then tells the
    // difference.
    examiner->describe(m_out);
    m_out.flush();
    return examiner->walked() ? ExitOk : ExitInvalidFile;
}

int UdfTool::verify(const QStringList& args)
{
    int code = ExitOk;
    const auto examiner = openFile(args, QStringLiteral("verify"), &code);
    if (!examiner)
        return code;
    const QString& path = args.first();
    const QVector<UdfExaminer::Finding> findings = examiner->findings();
    // One flag per rule, indexed by the enumerator itself. This relies on Rule counting up from 0
    // and on RuleCount staying last.
    QVector<bool> broken(UdfExaminer::RuleCount, false);
    for (const UdfExaminer::Finding& finding : findings) {
        broken[finding.rule] = true;
        m_out << path << ": " << UdfExaminer::ruleName(finding.rule) << " rule broken: " << finding.detail << "\n";
    }
    // Several findings may share a rule: three sectors with a bad checksum print three lines above
    // but put one name into the summary.
    QStringList brokenNames;
    for (int r = 0; r < UdfExaminer::RuleCount; ++r) {
        if (broken[r])
            brokenNames << UdfExaminer::ruleName(static_cast<UdfExaminer::Rule>(r));
    }
    if (brokenNames.isEmpty())
        m_out << path << ": OK, all five rules hold\n";
    else
        m_out << path << ": INVALID, broken: " << brokenNames.join(QLatin1String(", ")) << "\n";
    m_out.flush();
    return brokenNames.isEmpty() ? ExitOk : ExitInvalidFile;
}

// Checks all options before it opens the image, and touches the writer only after the image size
// has matched, so a failure leaves the writer as it was. Text lengths are not checked here; they
// are left to UdfWriter::write(), which names the field at fault.
int UdfTool::buildFromImage(const QStringList& args, UdfWriter& writer, QString* outputPath)
{
    QHash<QString, QString> v;
    QString problem;
    if (!parseOptions(args, &v, &problem))
        return usageError(problem);
    // Reports a bad value itself, so its callers only have to return ExitUsage.
    const auto number = [&](const char* name, qint64 min, qint64 max, qint64* out) {
        const QString text = v.value(QLatin1String(name));
        if (parseNumber(text, min, max, out))
            return true;
        usageError(QStringLiteral("--%1 \"%2\" must be a number from %3 to %4")
                       .arg(QLatin1String(name), text)
                       .arg(min)
                       .arg(max));
        return false;
    };

    UdfWriter::Area area;
    QVector<quint16> numbers;
    if (!parseSectorList(v.value(QStringLiteral("sectors")), &numbers)) {
        return usageError(QStringLiteral("--sectors \"%1\" must list 1 to %2 sector numbers from 0 to %3, e.g. 12-31")
                              .arg(v.value(QStringLiteral("sectors")))
                              .arg(kMaxSectors)
                              .arg(kMaxSectorNumber));
    }
    const QStringList sizeTexts = v.value(QStringLiteral("sector-size")).split(QLatin1Char(','));
    // Either one size for all sectors or exactly one per sector: "12-15" with "1024,512" is
    // refused as 2 sizes for 4 sectors.
    if (sizeTexts.size() != 1 && sizeTexts.size() != numbers.size()) {
        return usageError(
            QStringLiteral("--sector-size gives %1 sizes for %2 sectors").arg(sizeTexts.size()).arg(numbers.size()));
    }
    QVector<qint64> sizes;
    for (const QString& text : sizeTexts) {
        qint64 size = 0;
        // Capping each size also keeps the sum formed below well inside 64 bits, even for the
        // longest sector table.
        if (!parseNumber(text, 0, UpdateFile::kMaxFileSize, &size)) {
            return usageError(QStringLiteral("--sector-size \"%1\" must be a number from 0 to %2")
                                  .arg(text)
                                  .arg(UpdateFile::kMaxFileSize));
        }
        sizes.append(size);
    }
    qint64 eraseTime = 0, writeTime = 0, blockSize = 0, areaValue = 0, areaWord = 0;
    // The limits are those of the field types the values are cast to further down, so the casts
    // lose nothing. Evaluation stops at the first bad value, so only one message appears.
    if (!number("erase-time", 1, std::numeric_limits<qint16>::max(), &eraseTime)
        || !number("write-time", 1, std::numeric_limits<qint16>::max(), &writeTime)
        || !number("block-size", 1, std::numeric_limits<qint32>::max(), &blockSize)
        || !number("area-value", std::numeric_limits<qint32>::min(), std::numeric_limits<qint32>::max(), &areaValue)
        || !number("area-word", std::numeric_limits<qint16>::min(), std::numeric_limits<qint16>::max(), &areaWord))
        return ExitUsage;

    const QString imagePath = v.value(QStringLiteral("image"));
    *outputPath = v.value(QStringLiteral("output"));
    QFile imageFile(imagePath);
    if (!imageFile.open(QIODevice::ReadOnly)) {
        m_err << "udftool: " << imagePath << ": cannot be opened: " << imageFile.errorString() << "\n";
        m_err.flush();
        return ExitIo;
    }
    // Reading one byte past the limit keeps a huge image from being loaded whole, while an image
    // longer than the limit still differs in size from sectors that add up to exactly the limit.
    const QByteArray image = imageFile.read(UpdateFile::kMaxFileSize + 1);
    qint64 needed = 0;
    // A single size is used for every sector: three sectors at 1024 need 3072 bytes.
    for (int s = 0; s < numbers.size(); ++s)
        needed += sizes.value(sizes.size() == 1 ? 0 : s);
    // An exact match is required, so that every slice cut below is full length and no image byte
    // is left over. A mismatch counts as a usage error, since the sizes and the image disagree.
    if (image.size() != needed) {
        return usageError(QStringLiteral("%1: image is %2 bytes but %3 sectors take %4")
                              .arg(imagePath)
                              .arg(image.size())
                              .arg(numbers.size())
                              .arg(needed));
    }

    area.modelName = v.value(QStringLiteral("model"));
    area.areaName = v.value(QStringLiteral("area"));
    area.version = v.value(QStringLiteral("version"));
    area.areaText = v.value(QStringLiteral("area-text"));
    area.areaValue = static_cast<qint32>(areaValue);
    area.areaWord = static_cast<qint16>(areaWord);
    area.blockSize = static_cast<qint32>(blockSize);
    qint64 offset = 0;
    for (int s = 0; s < numbers.size(); ++s) {
        UdfWriter::Sector sector;
        // Sectors take image bytes in the order listed, not by number: "5,3" puts the first bytes
        // of the image into sector 5.
        sector.number = numbers[s];
        sector.eraseTime = static_cast<qint16>(eraseTime);
        sector.writeTime = static_cast<qint16>(writeTime);
        const qint64 size = sizes.value(sizes.size() == 1 ? 0 : s);
        // With sizes 100 and 28, the first sector takes bytes 0 to 99 and the second 100 to 127.
        sector.data = image.mid(offset, size);
        offset += size;
        area.sectors.append(sector);
    }
    writer.magic = v.value(QStringLiteral("magic"));
    writer.formatVersion = v.value(QStringLiteral("format-version"));
    // Replaces any areas the writer held. A packed file has this single area, and pack() relies on
    // it being there for its summary.
    writer.areas = {area};
    return ExitOk;
}

int UdfTool::pack(const QStringList& args)
{
    UdfWriter writer;
    QString outputPath;
    if (const int code = buildFromImage(args, writer, &outputPath); code != ExitOk)
        return code;
    QByteArray bytes;
    QString problem;
    // The whole file is built in memory before the output is opened, so a refused field leaves an
    // existing output file alone. It counts as a usage error because the values came from the
    // options.
    if (!writer.write(&bytes, &problem))
        return usageError(problem);

    // QSaveFile writes to a temporary file and puts it in place on commit(). If an earlier step
    // fails, the commit is not reached and the old file stays.
    QSaveFile file(outputPath);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit()) {
        m_err << "udftool: " << outputPath << ": cannot be written: " << file.errorString() << "\n";
        m_err.flush();
        return ExitIo;
    }
    // The check value is read back from the end of the written bytes rather than computed again,
    // and padded to eight hex digits, so 0xab prints as 0x000000ab.
    m_out << outputPath << ": " << bytes.size() << " bytes, " << writer.areas.first().sectors.size()
          << " sectors, check value 0x"
          << QStringLiteral("%1").arg(UFByteView(bytes).u32(bytes.size() - uf::kCheckValueSize), 8, 16, QLatin1Char('0'))
          << "\n";
    m_out.flush();
    return ExitOk;
}
