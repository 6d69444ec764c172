#pragma once

#include "EventWriter.h"

#include <QJsonObject>

#include <cstdio>

// One compact JSON object per line and event, each with an "event" member.
class JsonWriter : public EventWriter
{
public:
    explicit JsonWriter(std::FILE* out) : out(out) {}

    void device(const VekDevice& device) override;
    void port(const VekPort& port) override;
    void found(const QString& port, const QString& backend, bool updateMode) override;
    void identified(const QString& model) override;
    void versions(const QString& line, const QString& device, const QString& file) override;
    void phase(const QString& text) override;
    void progress(int blocks, int total) override;
    void notice(const QString& text) override;
    void question(const QString& text) override;
    void done(const QString& text) override;
    void error(const QString& text, const QString& detail, int code,
               const QList<AreaVersionPair>& versions) override;
    void summary(const std::vector<DeviceResult>& rows, int code) override;
    void job(const QString& label) override { jobLabel = label; }

private:
    void write(const char* event, QJsonObject object);

    std::FILE* out;
    QString jobLabel;
};
