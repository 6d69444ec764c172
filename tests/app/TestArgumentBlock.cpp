/*
 * Checks the encoding and parsing of one argument as a message: a 4-byte little-endian length N,
 * then N bytes, the last of them zero. The encoding rows are also parsed back, so both directions
 * must agree. The parsing rows are grouped by the status they expect, and most break a single rule
 * so that the status shows which check caught it.
 */
#include "ArgumentBlock.h"

#include <QTest>
#include <QtEndian>

using argumentblock::Status;

// Lets Status be stored in a QVariant, which the test data columns below are built on.
Q_DECLARE_METATYPE(argumentblock::Status)

namespace {

// header(3) gives the bytes 03 00 00 00 and header(4096) gives 00 10 00 00, whatever the byte
// order of the machine.
QByteArray header(qint32 n)
{
    QByteArray bytes(4, '\0');
    qToLittleEndian(n, bytes.data());
    return bytes;
}

// `n` is written as given and not compared with the body, so rows can state a length that doesn't
// match.
QByteArray block(qint32 n, const QByteArray& body)
{
    return header(n) + body;
}

} // namespace

class TestArgumentBlock : public QObject
{
    Q_OBJECT

private slots:
    void encodes_data();
    void encodes();
    void parses_data();
    void parses();
};

void TestArgumentBlock::encodes_data()
{
    QTest::addColumn<QByteArray>("argument");
    QTest::addColumn<QByteArray>("message");

    QTest::newRow("no argument") << QByteArray() << QByteArray();
    // "-x" of "-x y": N is 3, the block 7 bytes.
    QTest::newRow("first of two") << QByteArray("-x") << QByteArray("\x03\0\0\0-x\0", 7);
    // 4095 characters and the zero byte make N = 4096, the largest accepted; one character more
    // would need 4097, so encode() returns nothing.
    QTest::newRow("longest") << QByteArray(4095, 'a') << block(4096, QByteArray(4095, 'a') + '\0');
    QTest::newRow("too long, none sent") << QByteArray(4096, 'a') << QByteArray();
}

void TestArgumentBlock::encodes()
{
    QFETCH(QByteArray, argument);
    QFETCH(QByteArray, message);
    QCOMPARE(argumentblock::encode(argument), message);
    if (!message.isEmpty())
        QCOMPARE(argumentblock::parse(message).argument, argument);
}

void TestArgumentBlock::parses_data()
{
    QTest::addColumn<QByteArray>("message");
    QTest::addColumn<Status>("status");
    QTest::addColumn<QByteArray>("argument");

    QTest::newRow("empty: no block") << QByteArray() << Status::NoBlock << QByteArray();
    // The explicit size matters: without it QByteArray would stop at the first zero byte and lose
    // the terminator.
    QTest::newRow("valid") << block(3, QByteArray("-r\0", 3)) << Status::Valid << QByteArray("-r");
    QTest::newRow("only the zero byte") << block(1, QByteArray(1, '\0')) << Status::Valid << QByteArray();
    QTest::newRow("longest")
        << block(4096, QByteArray(4095, 'z') + '\0') << Status::Valid << QByteArray(4095, 'z');
    QTest::newRow("8-bit bytes kept")
        << block(4, QByteArray("\xe9\xff\x80\0", 4)) << Status::Valid << QByteArray("\xe9\xff\x80");

    QTest::newRow("one byte") << QByteArray(1, '\x03') << Status::ShortHeader << QByteArray();
    QTest::newRow("three bytes") << QByteArray("\x03\0\0", 3) << Status::ShortHeader << QByteArray();
    QTest::newRow("N = 0, no body") << header(0) << Status::BadLength << QByteArray();
    QTest::newRow("N = 0 with body") << block(0, QByteArray(1, '\0')) << Status::BadLength << QByteArray();
    // The body really holds 4097 bytes, so only the upper limit on N can reject this row.
    QTest::newRow("N = 4097")
        << block(4097, QByteArray(4096, 'a') + '\0') << Status::BadLength << QByteArray();
    QTest::newRow("N negative") << block(-1, QByteArray("a\0", 2)) << Status::BadLength << QByteArray();
    QTest::newRow("N = INT_MIN") << block(INT_MIN, QByteArray("a\0", 2)) << Status::BadLength << QByteArray();
    // Read as little-endian, 00 00 00 03 is 0x03000000 = 50331648, far above the limit of 4096.
    QTest::newRow("N big-endian") << QByteArray("\0\0\0\x03-r\0", 7) << Status::BadLength << QByteArray();

    QTest::newRow("header only") << header(3) << Status::Truncated << QByteArray();
    QTest::newRow("one byte short") << block(4, QByteArray("-r\0", 3)) << Status::Truncated << QByteArray();
    QTest::newRow("one byte long")
        << block(3, QByteArray("-r\0\0", 4)) << Status::TrailingBytes << QByteArray();
    QTest::newRow("two blocks")
        << block(3, QByteArray("-r\0", 3)) + block(3, QByteArray("-r\0", 3)) << Status::TrailingBytes
        << QByteArray();

    QTest::newRow("no zero byte") << block(2, "-r") << Status::NotTerminated << QByteArray();
    // The last byte is zero as required, but an earlier zero would cut the argument short, so this
    // is refused as well.
    QTest::newRow("zero inside") << block(4, QByteArray("-\0r\0", 4)) << Status::NotTerminated << QByteArray();
    QTest::newRow("zero only inside") << block(3, QByteArray("-\0r", 3)) << Status::NotTerminated << QByteArray();
}

void TestArgumentBlock::parses()
{
    QFETCH(QByteArray, message);
    QFETCH(Status, status);
    QFETCH(QByteArray, argument);

    const argumentblock::Parsed parsed = argumentblock::parse(message);
    QCOMPARE(parsed.status, status);
    QCOMPARE(parsed.argument, argument);
    // Having no block at all counts as accepted; each of the error statuses must not.
    QCOMPARE(argumentblock::isAccepted(parsed.status), status == Status::NoBlock || status == Status::Valid);
}

QTEST_APPLESS_MAIN(TestArgumentBlock)
#include "TestArgumentBlock.moc"
