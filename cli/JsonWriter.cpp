/*
 * Turns each reported event into a JSON object and passes it to write(), the one place that
 * outputs anything. There the event name is added, and the job label while one is set; the label
 * is the only state that carries over from call to call. The small helpers decide how missing
 * values, port pairs and area versions look, so that they have the same shape in every event. A
 * summary is several lines: a row per device, then the totals.
 */
#include "JsonWriter.h"

#include "EventKeys.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <array>

using namespace Qt::Literals::StringLiterals;

namespace {

// A null and an empty QString both become JSON null, as isEmpty() is true for either.
QJsonValue orNull(const QString& text)
{
    return text.isEmpty() ? QJsonValue(QJsonValue::Null) : QJsonValue(text);
}

// Here null depends on whether the optional is set, not on whether its text is empty.
QJsonValue orNull(const std::optional<QString>& text)
{
    return text ? QJsonValue(*text) : QJsonValue(QJsonValue::Null);
}

QJsonValue orNull(QLatin1StringView key)
{
    return key.isEmpty() ? QJsonValue(QJsonValue::Null) : QJsonValue(QString(key));
}

// A port pair; a single port has none in the other direction.
QJsonObject ports(const QString& in, const QString& out)
{
    // Both members are present even for one port, so a lone input gives "in" with its name and
    // "out" as null.
    return {{u"in"_s, orNull(in)}, {u"out"_s, orNull(out)}};
}

QJsonArray areaList(const QList<AreaVersionPair>& areas)
{
    QJsonArray list;
    for (const AreaVersionPair& v : areas)
        list.append(QJsonObject{{u"area"_s, v.area}, {u"device"_s, orNull(v.device)}, {u"file"_s, orNull(v.file)}});
    return list;
}

QString mode(bool updateMode)
{
    return EventKeys::kModes[updateMode ? 1 : 0];
}

} // namespace

// The object is taken by value, so the members added here do not reach the caller's. QJsonObject
// keeps its keys sorted, so "event" is not first on the line: readers must go by key.
void JsonWriter::write(const char* event, QJsonObject object)
{
    object.insert(u"event"_s, QString::fromLatin1(event));
    // Which of the devices written at the same time.
    if (!jobLabel.isEmpty())
        object.insert(u"job"_s, jobLabel);
    // Compact output has no line breaks and those inside texts are escaped, so the newline added
    // here is the only one and ends the event.
    const QByteArray line = QJsonDocument(object).toJson(QJsonDocument::Compact) + '\n';
    std::fwrite(line.constData(), 1, std::size_t(line.size()), out);
    // Without the flush, a script reading through a pipe could get progress and questions late,
    // held back in the stream's buffer.
    std::fflush(out);
}

void JsonWriter::device(const VekDevice& d)
{
    QJsonObject o{{u"ports"_s, ports(d.port, d.outPort)}, {u"backend"_s, d.backend},
                  {u"model"_s, d.model},                  {u"instance"_s, d.instance},
                  {u"mode"_s, mode(d.updateMode)},        {u"scheme"_s, d.scheme}};
    // Three cases: versions not asked for leave the member out, versions read give an array, and a
    // failed read gives null with the reason, such as "unread" with "no-reply".
    if (d.read == VekDevice::Versions::Read) {
        o.insert(u"versions"_s, areaList(d.versions));
    } else if (d.read != VekDevice::Versions::NotAsked) {
        o.insert(u"versions"_s, QJsonValue::Null);
        o.insert(u"unread"_s, QString(EventKeys::kUnread[std::size_t(d.read)].key));
    }
    write("device", o);
}

void JsonWriter::port(const VekPort& p)
{
    QJsonObject o{{u"ports"_s, p.input ? ports(p.name, {}) : ports({}, p.name)}, {u"backend"_s, p.backend}};
    // What its name was read as; nothing when no scheme read it.
    const bool read = !p.scheme.isEmpty();
    o.insert(u"scheme"_s, orNull(p.scheme));
    o.insert(u"model"_s, orNull(p.model));
    o.insert(u"instance"_s, read ? QJsonValue(p.instance) : QJsonValue(QJsonValue::Null));
    o.insert(u"portNumber"_s, read ? QJsonValue(p.portNumber) : QJsonValue(QJsonValue::Null));
    // The names cross over here: "why" carries the stable key of p.reason, while "reason" carries
    // the words of p.why.
    o.insert(u"why"_s, QString(EventKeys::kPortReasons[std::size_t(p.reason)].key));
    o.insert(u"reason"_s, p.why);
    write("port", o);
}

void JsonWriter::found(const QString& inPort, const QString& outPort, const QString& backend, bool updateMode)
{
    write("found", {{u"ports"_s, ports(inPort, outPort)}, {u"backend"_s, backend}, {u"mode"_s, mode(updateMode)}});
}

void JsonWriter::identified(const QString& model)
{
    write("identified", {{u"model"_s, model}});
}

void JsonWriter::versions(const QString& line, const QList<AreaVersionPair>& areas)
{
    write("versions", {{u"text"_s, line}, {u"versions"_s, areaList(areas)}});
}

void JsonWriter::phase(QLatin1StringView key, const QString& text)
{
    write("phase", {{u"phase"_s, QString(key)}, {u"text"_s, text}});
}

void JsonWriter::progress(int blocks, int total)
{
    write("progress", {{u"blocks"_s, blocks}, {u"total"_s, total}});
}

void JsonWriter::notice(QLatin1StringView key, const QString& text)
{
    write("notice", {{u"notice"_s, QString(key)}, {u"text"_s, text}});
}

void JsonWriter::question(QLatin1StringView key, const QString& text)
{
    write("question", {{u"question"_s, QString(key)}, {u"text"_s, text}});
}

void JsonWriter::done(QLatin1StringView outcome, const QString& text, int code)
{
    write("done", {{u"outcome"_s, QString(outcome)}, {u"text"_s, text}, {u"code"_s, code}});
}

void JsonWriter::error(QLatin1StringView outcome, const QString& text, const QString& detail, int code,
                       const QList<AreaVersionPair>& versions)
{
    QJsonObject o{{u"outcome"_s, QString(outcome)}, {u"text"_s, text}, {u"detail"_s, detail}, {u"code"_s, code}};
    // Left out when there are none, unlike in the versions event, which writes an empty array.
    if (!versions.isEmpty())
        o.insert(u"versions"_s, areaList(versions));
    write("error", o);
}

void JsonWriter::summary(const std::vector<DeviceResult>& rows, int code)
{
    // One counter per Result value, used as the index, and starting at zero.
    std::array<int, DeviceResult::kResultCount> counts{};
    for (const DeviceResult& r : rows) {
        ++counts[std::size_t(r.result)];
        // The event name is the same as for a listed device; the "result" member tells such a row
        // apart.
        write("device", {{u"model"_s, r.model},
                         {u"instance"_s, r.instance},
                         {u"ports"_s, ports(r.port, r.outPort)},
                         {u"before"_s, orNull(r.before)},
                         {u"after"_s, orNull(r.after)},
                         {u"result"_s, QString(EventKeys::kResults[std::size_t(r.result)].key)},
                         {u"outcome"_s, orNull(r.outcome)},
                         {u"reason"_s, orNull(r.reason)},
                         {u"code"_s, r.code}});
    }
    // Results that did not occur are written as 0. Two updated devices and one failed give
    // "updated" 2, "failed" 1 and 0 for the other three, which add up to "devices", 3.
    QJsonObject totals;
    for (std::size_t i = 0; i < counts.size(); ++i)
        totals.insert(QString(EventKeys::kResults[i].key), counts[i]);
    write("summary", {{u"devices"_s, int(rows.size())}, {u"results"_s, totals}, {u"code"_s, code}});
}
