// A whole update through vek-update against the emulator process, on each
// JACK server users run: jackd in its default asynchronous mode, and
// PipeWire's JACK server. The device shows its ports on new clients at every
// showing, so the server numbers their names ("...-01"). A VEK-KN that shows
// the names the ALSA sequencer gives a USB device is found and updated too.
#include "JackServer.h"
#include "VerifyTold.h"
#include "UpdateFile.h"
#include "UpdateFixture.h"

#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <memory>
#include <sys/prctl.h>

using namespace Qt::Literals::StringLiterals;

namespace {
constexpr int kStartMs = 15000;
constexpr int kStopMs = 5000;
// A whole update of the scaled program with room for a loaded machine.
constexpr int kUpdateMs = 90000;
const QString kLvFile = u"vek_lv_main_v1.03.udf"_s;
const QString kKnFile = u"vek_kn_main_v1.00.udf"_s;

QString tail(const QString& fileName)
{
    constexpr qsizetype kLines = 80;
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QStringList lines = QString::fromUtf8(file.readAll()).split(u'\n');
    return lines.mid(std::max<qsizetype>(0, lines.size() - kLines)).join(u'\n');
}

void stop(QProcess& process)
{
    if (process.state() == QProcess::NotRunning)
        return;
    process.terminate();
    if (!process.waitForFinished(kStopMs))
        process.kill();
    process.waitForFinished(kStopMs);
}
} // namespace

class TestJackUpdate : public QObject
{
    Q_OBJECT

private slots:
    void wholeUpdate_data();
    void wholeUpdate();
};

void TestJackUpdate::wholeUpdate_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<QStringList>("device"); // the emulator's device options
    QTest::addColumn<QString>("file");       // the update file it must end up holding
    QTest::addColumn<QString>("scheme");     // the naming scheme the trace must name
    const QStringList lv{u"--model"_s, u"LV"_s, u"--main-version"_s, u"1.00"_s};
    QTest::newRow("jackd asynchronous") << int(JackServer::Kind::Jackd) << lv << kLvFile << u"catalogue"_s;
    QTest::newRow("PipeWire") << int(JackServer::Kind::PipeWire) << lv << kLvFile << u"catalogue"_s;
    QTest::newRow("jackd, ALSA names")
        << int(JackServer::Kind::Jackd)
        << QStringList{u"--model"_s, u"KN"_s, u"--main-version"_s, u"0.90"_s, u"--port-names"_s, u"alsa"_s}
        << kKnFile << u"ALSA"_s;
}

void TestJackUpdate::wholeUpdate()
{
    QFETCH(int, kind);
    QFETCH(QStringList, device);
    QFETCH(QString, file);
    QFETCH(QString, scheme);
    const auto serverKind = JackServer::Kind(kind);
    const QString needed = serverKind == JackServer::Kind::Jackd ? u"jackd"_s : u"pipewire"_s;
    if (QStandardPaths::findExecutable(needed).isEmpty())
        QSKIP(qPrintable(needed + u" is not installed"_s));
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    JackServer server(serverKind);
    server.setSynchronous(false); // the mode most users run
    QString why;
    QVERIFY2(server.start(&why), qPrintable(why));
    QProcessEnvironment env = server.clientEnvironment();
    if (serverKind == JackServer::Kind::Jackd)
        env.insert(u"XDG_RUNTIME_DIR"_s, dir.path()); // the updater's per-user directory, private here

    const QString flash = dir.filePath(u"flash.bin"_s);
    const QString deviceLog = dir.filePath(u"device.log"_s);
    QProcess emulator;
    emulator.setProcessEnvironment(env);
    emulator.setChildProcessModifier([] { prctl(PR_SET_PDEATHSIG, SIGTERM); });
    emulator.setStandardOutputFile(QProcess::nullDevice());
    emulator.setStandardErrorFile(QProcess::nullDevice());
    emulator.start(QStringLiteral(VEK_EMULATOR_PATH),
                   device + QStringList{u"--entry-ms"_s, u"100"_s, u"--restart-ms"_s, u"100"_s, u"--new-clients"_s,
                                        u"--flash-file"_s, flash, u"--log"_s, deviceLog});
    QVERIFY(emulator.waitForStarted(kStartMs));
    QTRY_VERIFY2_WITH_TIMEOUT(tail(deviceLog).contains(u"ports presented"_s), qPrintable(tail(deviceLog)), kStartMs);

    const QString trace = dir.filePath(u"trace.log"_s);
    QProcess updater;
    updater.setProcessEnvironment(env);
    updater.setChildProcessModifier([] { prctl(PR_SET_PDEATHSIG, SIGTERM); });
    updater.start(QStringLiteral(VEK_UPDATE_SCALED_PATH), {u"update"_s, u"--yes"_s, u"--log"_s, trace});
    QVERIFY(updater.waitForStarted(kStartMs));
    const bool ended = updater.waitForFinished(kUpdateMs);
    if (!ended)
        stop(updater);
    const QString out = QString::fromUtf8(updater.readAllStandardOutput());
    const QString story = out + QString::fromUtf8(updater.readAllStandardError()) + u"\nthe trace:\n"_s + tail(trace)
                          + u"\nthe device:\n"_s + tail(deviceLog);
    VERIFY_TOLD(ended && updater.exitCode() == 0, story);
    VERIFY_TOLD(out.trimmed().endsWith(u"Completed!"_s), story);
    // Found under its own names at the start, in update mode and after the restart.
    QFile traced(trace);
    QVERIFY(traced.open(QIODevice::ReadOnly));
    const QString traceText = QString::fromUtf8(traced.readAll());
    VERIFY_TOLD(traceText.count(u"recognised by the %1 names"_s.arg(scheme)) >= 3, story);
    stop(emulator);
    QFile written(flash);
    QVERIFY(written.open(QIODevice::ReadOnly));
    const std::unique_ptr<UpdateFile> embedded = UpdateFixture::loadEmbedded(file);
    QVERIFY(embedded);
    QVERIFY(written.readAll() == UpdateFixture::sectorData(*embedded));
}

QTEST_GUILESS_MAIN(TestJackUpdate)
#include "TestJackUpdate.moc"
