#include "TextWriter.h"

#include "DeviceText.h"

#include <QByteArray>
#include <QStringList>

#include <algorithm>
#include <array>

using namespace Qt::Literals::StringLiterals;

namespace {
constexpr int kBarWidth = 30;
constexpr qint64 kMsPerSecond = 1000;

// The result column, indexed by DeviceResult::Result.
constexpr std::array<QLatin1StringView, DeviceResult::kResultCount> kResultNames{
    "updated"_L1, "up to date"_L1, "skipped"_L1, "failed"_L1, "not started"_L1,
};

// After a device's ports, indexed by VekDevice::Versions.
const std::array<QString, VekDevice::kVersionsCount> kUnreadTexts{
    QString(), QString(), u"(versions not read: no reply)"_s, u"(versions not read while a device is in update mode)"_s,
};

// Minutes are not split into hours: 75 seconds give "1:15", 5 give "0:05" and 3600 give "60:00".
QString minutesAndSeconds(qint64 seconds)
{
    return u"%1:%2"_s.arg(qlonglong(seconds / 60)).arg(qlonglong(seconds % 60), 2, 10, QChar(u'0'));
}
} // namespace

// The device's texts are shown escaped where they enter a line; the lines
// themselves too, so that no text a line carries can reach the terminal raw.
void TextWriter::line(std::FILE* to, const QString& text)
{
    endBar();
    clearBoard();
    QStringList lines = text.split(u'\n');
    for (QString& l : lines)
        l = jobLabel.isEmpty() ? DeviceText::shown(l) : jobLabel + u": "_s + DeviceText::shown(l);
    const QByteArray bytes = lines.join(u'\n').toUtf8() + '\n';
    std::fwrite(bytes.constData(), 1, std::size_t(bytes.size()), to);
    std::fflush(to);
    drawBoard();
}

void TextWriter::clearBoard()
{
    if (boardShown == 0)
        return;
    // Up to the board's first line, and everything below it away.
    const QByteArray bytes = "\x1b[" + QByteArray::number(boardShown) + "A\r\x1b[J";
    std::fwrite(bytes.constData(), 1, std::size_t(bytes.size()), out);
    std::fflush(out);
    boardShown = 0;
}

void TextWriter::drawBoard()
{
    if (!terminal || board.empty())
        return;
    clearBoard();
    QByteArray bytes;
    for (const BoardLine& b : board)
        bytes += (DeviceText::shown(b.label) + u": "_s + b.bar).toUtf8() + '\n';
    std::fwrite(bytes.constData(), 1, std::size_t(bytes.size()), out);
    std::fflush(out);
    boardShown = int(board.size());
}

// Does nothing when no bar is open, so it can be called freely. The newline goes to `out`, where
// the bar was drawn.
void TextWriter::endBar()
{
    if (!barShown)
        return;
    barShown = false;
    std::fputc('\n', out);
    std::fflush(out);
}

namespace {

const QStringList kListHeads{u"Model"_s, u"Instance"_s, u"Ports (in | out)"_s, u"Names"_s, u"Backend"_s, u"Mode"_s,
                             u"Versions"_s};

// The cells of a device's row, as kListHeads names them; Versions only when read.
QStringList listCells(const VekDevice& d)
{
    // The output's name only when it is not the input's.
    const QString ports = DeviceText::shown(d.outPort.isEmpty() || d.outPort == d.port ? d.port
                                                                                       : d.port + u" | "_s + d.outPort);
    QStringList cells{d.model, QString::number(d.instance), ports, d.scheme, d.backend,
                      d.updateMode ? u"update mode"_s : u"normal"_s};
    if (d.read == VekDevice::Versions::Read) {
        QStringList areas;
        for (const AreaVersionPair& v : d.versions) {
            if (v.device)
                areas << v.area + u' ' + *v.device;
        }
        cells << DeviceText::shown(areas.join(u", "_s));
    } else if (d.read != VekDevice::Versions::NotAsked) {
        cells << kUnreadTexts[std::size_t(d.read)];
    }
    return cells;
}

} // namespace

void TextWriter::listing(const std::vector<VekDevice>& devices, bool withVersions)
{
    if (devices.empty())
        return;
    const QStringList heads = withVersions ? kListHeads : kListHeads.mid(0, kListHeads.size() - 1);
    listWidths.assign(std::size_t(heads.size()), 0);
    for (qsizetype c = 0; c < heads.size(); ++c)
        listWidths[std::size_t(c)] = heads[c].size();
    // Versions are read after this: the last column is never padded.
    for (const VekDevice& d : devices) {
        const QStringList cells = listCells(d);
        for (qsizetype c = 0; c < cells.size() && c < heads.size(); ++c)
            listWidths[std::size_t(c)] = std::max(listWidths[std::size_t(c)], cells[c].size());
    }
    line(out, listRow(heads));
}

QString TextWriter::listRow(const QStringList& cells) const
{
    QString text;
    for (qsizetype c = 0; c < cells.size(); ++c) {
        const bool last = c + 1 == cells.size();
        const qsizetype width = std::size_t(c) < listWidths.size() ? listWidths[std::size_t(c)] : 0;
        text += last ? cells[c] : cells[c].leftJustified(width) + u"  "_s;
    }
    return text;
}

void TextWriter::device(const VekDevice& d)
{
    line(out, listRow(listCells(d)));
}

void TextWriter::port(const VekPort& p)
{
    QString text = u"port  %1  \"%2\"  %3  "_s.arg(p.input ? u"in "_s : u"out"_s, DeviceText::shown(p.name), p.backend);
    if (p.scheme.isEmpty())
        text += u"not recognised by any naming scheme"_s;
    else
        text += u"%1 names: %2 instance %3 port %4, %5"_s.arg(p.scheme, p.model)
                    .arg(p.instance)
                    .arg(p.portNumber)
                    .arg(p.why);
    line(out, text);
}

void TextWriter::found(const QString& port, const QString&, const QString& backend, bool updateMode)
{
    line(out, u"Found \"%1\" (%2%3)"_s.arg(DeviceText::shown(port), backend,
                                           updateMode ? u", update mode"_s : QString()));
}

void TextWriter::identified(const QString& model)
{
    line(out, u"Model: "_s + model);
}

void TextWriter::versions(const QString& text, const QList<AreaVersionPair>&)
{
    line(out, u"Firmware: "_s + DeviceText::shown(text));
}

void TextWriter::phase(QLatin1StringView, const QString& text)
{
    // A device's bar goes with its next phase.
    const auto mine = std::find_if(board.begin(), board.end(), [&](const BoardLine& b) { return b.label == jobLabel; });
    if (!jobLabel.isEmpty() && mine != board.end()) {
        clearBoard();
        board.erase(mine);
    }
    line(out, text);
    writing.start();
}

void TextWriter::progress(int blocks, int total)
{
    if (!terminal || total <= 0)
        return;
    if (!jobLabel.isEmpty()) {
        auto mine = std::find_if(board.begin(), board.end(), [&](const BoardLine& b) { return b.label == jobLabel; });
        if (mine == board.end()) {
            board.push_back({jobLabel, {}, {}});
            mine = board.end() - 1;
            mine->writing.start();
        }
        mine->bar = barLine(blocks, total, mine->writing.elapsed());
        drawBoard();
        return;
    }
    if (!writing.isValid())
        writing.start();
    const QByteArray bytes = ("\r"_L1 + barLine(blocks, total, writing.elapsed())).toUtf8();
    std::fwrite(bytes.constData(), 1, std::size_t(bytes.size()), out);
    std::fflush(out);
    barShown = true;
}

// Needs `total` above 0. For 50 of 200 blocks after 10000 ms, 50 * 30 / 200 fills 7 of the 30
// cells, the rate is 5.0 blocks/s, and the 150 blocks left take 30 s, shown as "0:30 left".
QString TextWriter::barLine(int blocks, int total, qint64 elapsedMs)
{
    blocks = std::clamp(blocks, 0, total);
    // Multiplied in 64 bits so that a large block count cannot overflow; the division rounds down,
    // so the bar is full only when all blocks are written.
    const int filled = int(qint64(blocks) * kBarWidth / total);
    QString text = u"[%1%2] %3/%4 blocks"_s.arg(QString(filled, u'#'), QString(kBarWidth - filled, u'-'))
                       .arg(blocks, QString::number(total).size())
                       .arg(total);
    // With no blocks or no time passed there is no rate to divide by, so the rate and the time
    // left are omitted.
    if (blocks > 0 && elapsedMs > 0) {
        const double perSecond = double(blocks) * kMsPerSecond / double(elapsedMs);
        const qint64 left = qint64((total - blocks) / perSecond + 0.5);
        text += u"  %1 blocks/s  %2 left"_s.arg(perSecond, 0, 'f', 1).arg(minutesAndSeconds(left));
    }
    return text;
}

void TextWriter::notice(QLatin1StringView, const QString& text)
{
    line(err, text);
}

void TextWriter::question(QLatin1StringView, const QString& text)
{
    endBar();
    const QByteArray bytes = (text + u' ').toUtf8();
    std::fwrite(bytes.constData(), 1, std::size_t(bytes.size()), err);
    std::fflush(err);
}

void TextWriter::done(QLatin1StringView, const QString& text, int)
{
    line(out, text);
}

void TextWriter::error(QLatin1StringView, const QString&, const QString& detail, int, const QList<AreaVersionPair>&)
{
    line(err, detail);
}

void TextWriter::summary(const std::vector<DeviceResult>& rows, int code)
{
    const QStringList heads{u"Model"_s, u"Instance"_s, u"Port"_s, u"Before"_s, u"After"_s, u"Result"_s};
    std::vector<QStringList> table{heads};
    for (const DeviceResult& r : rows) {
        QString result = kResultNames[std::size_t(r.result)];
        if (!r.reason.isEmpty())
            result += u": "_s + r.reason;
        table.push_back({r.model, QString::number(r.instance), DeviceText::shown(r.port),
                         r.before.isEmpty() ? u"-"_s : DeviceText::shown(r.before),
                         r.after.isEmpty() ? u"-"_s : DeviceText::shown(r.after), DeviceText::shown(result)});
    }
    std::vector<qsizetype> widths(std::size_t(heads.size()), 0);
    for (const QStringList& cells : table) {
        for (qsizetype c = 0; c < cells.size(); ++c)
            widths[std::size_t(c)] = std::max(widths[std::size_t(c)], cells[c].size());
    }
    endBar();
    clearBoard();
    board.clear();
    for (const QStringList& cells : table) {
        QString text;
        for (qsizetype c = 0; c + 1 < cells.size(); ++c)
            text += cells[c].leftJustified(widths[std::size_t(c)]) + u"  "_s;
        line(out, text + cells.constLast());
    }
    if (code != 0)
        line(err, u"Not every device was updated (exit code %1)."_s.arg(code));
}
