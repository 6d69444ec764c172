/*
 * Checks row by row that DeviceText::shown() turns control characters into visible \x escapes of
 * two lowercase hex digits and leaves other text as it is.
 */
#include "DeviceText.h"

#include <QTest>

using namespace Qt::Literals::StringLiterals;

class TestDeviceText : public QObject
{
    Q_OBJECT
private slots:
    void shown_data();
    void shown();
};

void TestDeviceText::shown_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("shown");
    QTest::newRow("version") << u"1.00"_s << u"1.00"_s;
    QTest::newRow("terminal title change") << u"0.9\x1b]0;X"_s << u"0.9\\x1b]0;X"_s;
    QTest::newRow("a line of its own") << u"1.0\r\nOK"_s << u"1.0\\x0d\\x0aOK"_s;
    QTest::newRow("tab and bell") << u"\t\a"_s << u"\\x09\\x07"_s;
    // The length of 5 is needed: without it the conversion would stop at the NUL and leave only
    // "a".
    QTest::newRow("NUL, DEL and the one-byte CSI") << QString::fromLatin1("a\0b\x7f\x9b", 5) << u"a\\x00b\\x7f\\x9b"_s;
    QTest::newRow("letters beyond ASCII stay") << u"VEK-MX \u00e9\u00fc"_s << u"VEK-MX \u00e9\u00fc"_s;
    // A backslash is not escaped itself, so this result equals that of a real ESC character: the
    // mapping can't be reversed.
    QTest::newRow("text that reads like an escape stays") << u"\\x1b"_s << u"\\x1b"_s;
    QTest::newRow("empty") << QString() << QString();
}

void TestDeviceText::shown()
{
    QFETCH(QString, text);
    QFETCH(QString, shown);
    QCOMPARE(DeviceText::shown(text), shown);
}

QTEST_GUILESS_MAIN(TestDeviceText)
#include "TestDeviceText.moc"
