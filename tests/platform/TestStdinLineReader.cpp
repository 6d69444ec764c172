// vek-update's answers through StdinLineReader, in a process of its own with
// its standard input a pipe: each reader takes its own line and no more.
#include <QProcess>
#include <QTest>

class TestStdinLineReader : public QObject
{
    Q_OBJECT

private slots:
    void eachReaderTakesItsLine_data();
    void eachReaderTakesItsLine();
};

void TestStdinLineReader::eachReaderTakesItsLine_data()
{
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<int>("lines");
    QTest::addColumn<int>("longest");
    QTest::addColumn<QByteArray>("read");

    QTest::newRow("one line each") << QByteArray("yes\nno\n") << 2 << 256 << QByteArray("[yes]\n[no]\n");
    QTest::newRow("the lines after stay unread") << QByteArray("y\nn\nrest\n") << 1 << 256 << QByteArray("[y]\n");
    QTest::newRow("the end of input ends a line") << QByteArray("yes") << 2 << 256 << QByteArray("[yes]\n[]\n");
    QTest::newRow("an empty line") << QByteArray("\nyes\n") << 2 << 256 << QByteArray("[]\n[yes]\n");
    // The byte after the longest line ends it; the rest is the next answer.
    QTest::newRow("a long line is cut") << QByteArray("abcdefgh\n") << 2 << 4 << QByteArray("[abcd]\n[fgh]\n");
}

void TestStdinLineReader::eachReaderTakesItsLine()
{
    QFETCH(QByteArray, input);
    QFETCH(int, lines);
    QFETCH(int, longest);
    QFETCH(QByteArray, read);

    QProcess probe;
    probe.start(QStringLiteral(VEK_STDIN_PROBE_PATH), {QString::number(lines), QString::number(longest)});
    QVERIFY2(probe.waitForStarted(10000), qPrintable(probe.errorString()));
    probe.write(input);
    probe.closeWriteChannel();
    QVERIFY2(probe.waitForFinished(10000), qPrintable(probe.errorString()));
    QCOMPARE(probe.exitStatus(), QProcess::NormalExit);
    QCOMPARE(probe.exitCode(), 0);
    // Windows programs end their lines with CRLF.
    QCOMPARE(probe.readAllStandardOutput().replace("\r\n", "\n"), read);
}

QTEST_GUILESS_MAIN(TestStdinLineReader)
#include "TestStdinLineReader.moc"
