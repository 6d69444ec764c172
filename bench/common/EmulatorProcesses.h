#pragma once

#include <QByteArray>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <memory>
#include <vector>

// Emulated devices, each its own process, with its log (and, when asked, its
// flash file) in a directory; stopped at the end of the scope.
class EmulatorProcesses
{
public:
    EmulatorProcesses(const QProcessEnvironment& env, const QString& dir, bool withFlash = false);
    ~EmulatorProcesses();

    // One device per entry of emulator options, each waited for (bounded)
    // until it presents its ports. False at the first that does not.
    bool start(const std::vector<QStringList>& devices);
    void stop();
    // What device `i` has stored in its flash; empty when nothing.
    QByteArray flash(std::size_t i) const;

private:
    QString flashFile(std::size_t i) const;

    QProcessEnvironment env;
    QString dir;
    bool withFlash;
    std::vector<std::unique_ptr<QProcess>> processes;
};
