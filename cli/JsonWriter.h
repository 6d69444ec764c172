#pragma once

#include "EventWriter.h"

#include <QJsonObject>

#include <cstdio>

// One compact JSON object per line and event, each with an "event" member.
// Values that say what happened are the stable keys of EventKeys; texts sit
// beside them. A member with no value is null, never "".
class JsonWriter : public EventWriter
{
public:
    explicit JsonWriter(std::FILE* out) : out(out) {}

    void device(const VekDevice& device) override;
    void port(const VekPort& port) override;
    void found(const QString& inPort, const QString& outPort, const QString& backend, bool updateMode) override;
    void identified(const QString& model) override;
    void versions(const QString& line, const QList<AreaVersionPair>& areas) override;
    void phase(QLatin1StringView key, const QString& text) override;
    void progress(int blocks, int total) override;
    void notice(QLatin1StringView key, const QString& text) override;
    void question(QLatin1StringView key, const QString& text) override;
    void done(QLatin1StringView outcome, const QString& text, int code) override;
    void error(QLatin1StringView outcome, const QString& text, const QString& detail, int code,
               const QList<AreaVersionPair>& versions) override;
    void summary(const std::vector<DeviceResult>& rows, int code) override;
    void job(const QString& label) override { jobLabel = label; }

private:
    // Sets the "event" member itself; a member of that name already in `object` would be replaced.
    void write(const char* event, QJsonObject object);

    std::FILE* out;
    QString jobLabel;
};
