#pragma once

#include <QString>
#include <QStringList>

#include <vector>

// What the embedded update files hold, read through the catalogue: the one
// answer of every program that carries them to "which firmware is this?".
struct CarriedFirmware {
    QString model;     // "VEK-LV"
    QStringList areas; // "MAIN 1.03", in file order; empty when the file is damaged
    bool intact = false;

    // Every model with firmware, in catalogue order.
    static std::vector<CarriedFirmware> all();
    // The --version text of such a program: its version line, then one line per model.
    static QString versionText(const char* program);
};
