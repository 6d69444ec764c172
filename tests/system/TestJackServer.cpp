// The private JACK servers of tests that run side by side keep apart, also
// when clients of two of them have the same name, as the emulated devices and
// the updaters of any two tests have.
#include "JackServer.h"

#include <QProcess>
#include <QStandardPaths>
#include <QTest>

#include <memory>
#include <vector>

using namespace Qt::Literals::StringLiterals;

namespace {
constexpr int kStartMs = 15000;
// Room for the opens on a loaded machine: a few seconds alone.
constexpr int kChurnMs = 60000;
} // namespace

class TestJackServer : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void clientNamesMeetOnlyOnTheirServer_data();
    void clientNamesMeetOnlyOnTheirServer();
};

void TestJackServer::initTestCase()
{
    if (QStandardPaths::findExecutable(u"jackd"_s).isEmpty())
        QSKIP("jackd is not installed");
}

void TestJackServer::clientNamesMeetOnlyOnTheirServer_data()
{
    QTest::addColumn<int>("processes");
    QTest::addColumn<int>("opens");
    // Side by side, opens of one meet the other's: one in twenty to one in
    // four failed where the two shared their clients' sockets.
    QTest::newRow("two processes") << 2 << 200;
    QTest::newRow("three processes") << 3 << 150;
}

void TestJackServer::clientNamesMeetOnlyOnTheirServer()
{
    QFETCH(int, processes);
    QFETCH(int, opens);
    std::vector<std::unique_ptr<QProcess>> churns;
    for (int i = 0; i < processes; ++i) {
        churns.push_back(std::make_unique<QProcess>());
        churns.back()->setProcessChannelMode(QProcess::MergedChannels);
        // Each as a test process of its own, as ctest starts them: not in this one's /dev/shm.
        QProcessEnvironment alone = QProcessEnvironment::systemEnvironment();
        alone.remove(QString::fromLatin1(JackServer::kPrivateShmVariable));
        churns.back()->setProcessEnvironment(alone);
        churns.back()->start(QStringLiteral(VEK_JACK_NAME_CHURN_PATH),
                             {u"Arvendale VEK-LV-1"_s, QString::number(opens)});
        QVERIFY2(churns.back()->waitForStarted(kStartMs), qPrintable(churns.back()->errorString()));
    }
    for (const auto& churn : churns) {
        const bool ended = churn->waitForFinished(kChurnMs);
        if (!ended) {
            churn->kill();
            churn->waitForFinished(kStartMs);
        }
        const QString said = QString::fromUtf8(churn->readAll());
        QVERIFY2(ended, qPrintable(u"did not end within %1 ms: %2"_s.arg(kChurnMs).arg(said)));
        QVERIFY2(churn->exitStatus() == QProcess::NormalExit && churn->exitCode() == 0, qPrintable(said));
    }
}

QTEST_GUILESS_MAIN(TestJackServer)
#include "TestJackServer.moc"
