#pragma once

#include "UFData.h"

#include <QByteArray>
#include <QObject>
#include <QString>

// Reads an update data file, builds its model and verifies its size and CRC-32.
class UpdateFile : public QObject
{
    Q_OBJECT
public:
    explicit UpdateFile(QObject* parent = nullptr);
    ~UpdateFile() override;

    // Reads the file at path (a resource path in practice) and parses it.
    bool load(const QString& path);
    // Parses bytes already in memory; no I/O. The model must be empty.
    bool parse(const QByteArray& bytes);
    // Deletes every area; the file bytes stay.
    void clear();

    // Why the last load or parse returned false.
    enum Error {
        NoError,
        OpenError,       // the path could not be opened or read
        LayoutError,     // a record, table or field does not fit the file, or a value is out of range
        SizeError,       // the length is not what the records account for
        CheckValueError  // the CRC-32 does not match
    };
    Error lastError() const;
    // The problem in words, naming the file; empty after a successful load.
    QString lastErrorText() const;

    QByteArray fileBytes;
    UFData data;

    // No update file comes near this; a bound for reading whatever a path names.
    static constexpr qint64 kMaxFileSize = 64 * 1024 * 1024;

private:
    bool parseFrom(const QByteArray& bytes, const QString& source);
    UFAreaData* readArea(qint64 start, qint64 limit, int index, const QString& source);
    bool fail(Error error, const QString& source, const QString& problem);

    Error m_error = NoError;
    QString m_errorText;
};
