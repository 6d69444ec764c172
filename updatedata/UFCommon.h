#pragma once

#include <QObject>
#include <QString>

// File-level texts of an update data file.
class UFCommon : public QObject
{
    Q_OBJECT
public:
    explicit UFCommon(QObject* parent = nullptr);
    ~UFCommon() override;

    QString identification; // left empty by the loader
    QString formatVersion;
};
