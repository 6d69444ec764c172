#pragma once

#include "UpdateFile.h"

#include <QString>
#include <QTextStream>
#include <QVector>

// Reads an update data file the way the updater does and checks it against
// every consistency rule of the format, including those the loader leaves alone.
class UdfExaminer
{
public:
    enum Rule { HeaderSizeRule, DataSizeRule, FileSizeRule, SectorChecksumRule, CheckValueRule, RuleCount };

    struct Finding
    {
        Rule rule;
        QString detail;
    };

    explicit UdfExaminer(const QString& path);
    virtual ~UdfExaminer();

    // False when the file could not be read at all; errorText() says why.
    bool readable() const;
    // True when every area record was parsed; otherwise errorText() names where it stops.
    bool walked() const;
    QString errorText() const;

    // Every broken rule, one finding per area, sector or file fault, in rule order.
    QVector<Finding> findings() const;

    // The layout for a human: areas, sectors, checksums, blocks and the CRC-32.
    void describe(QTextStream& out) const;

    static QString ruleName(Rule rule);
    static QString ruleStatement(Rule rule);

private:
    qint64 payloadEnd() const;
    quint32 storedCheckValue() const;
    quint32 computedCheckValue() const;

    QString m_path;
    UpdateFile m_file;
    bool m_readable = false;
};
