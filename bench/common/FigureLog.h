#pragma once

#include <QJsonArray>
#include <QString>

// A benchmark's figures for scripts: with "--json FILE" on the command line
// they are written to FILE as a JSON list of objects with name, value, unit,
// target and ok. Every target is an upper bound; a figure that could not be
// measured has a null value and is not ok.
class FigureLog
{
public:
    // Takes "--json FILE" out of argv (before the application object sees it).
    // False with the reason when FILE is missing.
    bool takeOption(int* argc, char** argv, QString* why);

    // Records a figure; returns whether it meets its target.
    bool add(const QString& name, double value, const QString& unit, double target);
    void missing(const QString& name, const QString& unit, double target);

    // Writes the file named by --json, if any; false with the reason when it cannot.
    bool write(QString* why) const;

private:
    QString m_path;
    QJsonArray m_figures;
};
