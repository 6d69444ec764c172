#include "JsonWriter.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <array>
#include <iterator>

using namespace Qt::Literals::StringLiterals;

namespace {
QString modeName(bool updateMode)
{
    return updateMode ? u"update"_s : u"normal"_s;
}
} // namespace

void JsonWriter::write(const char* event, QJsonObject object)
{
    object.insert(u"event"_s, QString::fromLatin1(event));
    // Which of the devices written at the same time.
    if (!jobLabel.isEmpty())
        object.insert(u"job"_s, jobLabel);
    const QByteArray line = QJsonDocument(object).toJson(QJsonDocument::Compact) + '\n';
    std::fwrite(line.constData(), 1, std::size_t(line.size()), out);
    std::fflush(out);
}

void JsonWriter::device(const VekDevice& d)
{
    QJsonObject o{{u"port"_s, d.port},         {u"outPort"_s, d.outPort},   {u"backend"_s, d.backend},
                  {u"model"_s, d.model},       {u"instance"_s, d.instance}, {u"mode"_s, modeName(d.updateMode)},
                  {u"scheme"_s, d.scheme}};
    if (!d.versions.isEmpty())
        o.insert(u"versions"_s, d.versions);
    write("device", o);
}

void JsonWriter::port(const VekPort& p)
{
    QJsonObject o{{u"port"_s, p.name}, {u"direction"_s, p.input ? u"in"_s : u"out"_s}, {u"backend"_s, p.backend}};
    if (p.scheme.isEmpty()) {
        o.insert(u"scheme"_s, QJsonValue::Null);
    } else {
        o.insert(u"scheme"_s, p.scheme);
        o.insert(u"model"_s, p.model);
        o.insert(u"instance"_s, p.instance);
        o.insert(u"portNumber"_s, p.portNumber);
    }
    o.insert(u"reason"_s, p.why);
    write("port", o);
}

void JsonWriter::found(const QString& port, const QString& backend, bool updateMode)
{
    write("found", {{u"port"_s, port}, {u"backend"_s, backend}, {u"mode"_s, modeName(updateMode)}});
}

void JsonWriter::identified(const QString& model)
{
    write("identified", {{u"model"_s, model}});
}

void JsonWriter::versions(const QString& line, const QString& device, const QString& file)
{
    write("versions", {{u"line"_s, line}, {u"device"_s, device}, {u"file"_s, file}});
}

void JsonWriter::phase(const QString& text)
{
    write("phase", {{u"text"_s, text}});
}

void JsonWriter::progress(int blocks, int total)
{
    write("progress", {{u"blocks"_s, blocks}, {u"total"_s, total}});
}

void JsonWriter::notice(const QString& text)
{
    write("notice", {{u"text"_s, text}});
}

void JsonWriter::question(const QString& text)
{
    write("question", {{u"text"_s, text}});
}

void JsonWriter::done(const QString& text)
{
    write("done", {{u"text"_s, text}, {u"code"_s, 0}});
}

void JsonWriter::error(const QString& text, const QString& detail, int code, const QList<AreaVersionPair>& versions)
{
    QJsonObject o{{u"text"_s, text}, {u"detail"_s, detail}, {u"code"_s, code}};
    if (!versions.isEmpty()) {
        QJsonArray areas;
        for (const AreaVersionPair& v : versions)
            areas.append(QJsonObject{{u"area"_s, v.area}, {u"device"_s, v.device}, {u"file"_s, v.file}});
        o.insert(u"versions"_s, areas);
    }
    write("error", o);
}

void JsonWriter::summary(const std::vector<DeviceResult>& rows, int code)
{
    std::array<int, std::size(kResultNames)> counts{};
    for (const DeviceResult& r : rows) {
        ++counts[std::size_t(r.result)];
        write("device", {{u"model"_s, r.model},
                         {u"instance"_s, r.instance},
                         {u"port"_s, r.port},
                         {u"before"_s, r.before},
                         {u"after"_s, r.after},
                         {u"result"_s, QString(kResultNames[int(r.result)])},
                         {u"reason"_s, r.reason},
                         {u"code"_s, r.code}});
    }
    QJsonObject totals;
    for (std::size_t i = 0; i < counts.size(); ++i)
        totals.insert(QString(kResultNames[i]), counts[i]);
    write("summary", {{u"devices"_s, int(rows.size())}, {u"results"_s, totals}, {u"code"_s, code}});
}
