// The window's icon carries each size a desktop asks for as a picture of its
// own, so that no size is scaled from another.
#include "Midi.h"
#include "UpdaterDlg.h"
#include "WindowIcon.h"

#include <QApplication>
#include <QIcon>
#include <QImage>
#include <QTest>

class TestWindowIcon : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void eachSizeDrawnForIt_data();
    void eachSizeDrawnForIt();
};

void TestWindowIcon::initTestCase()
{
    // The dialog is made but its loop never turned: no port is looked at.
    platform::setMidiBackends(platform::kMidiBackendVirtual);
}

void TestWindowIcon::eachSizeDrawnForIt_data()
{
    QTest::addColumn<int>("side");
    QTest::addColumn<QString>("picture");

    QTest::newRow("48") << 48 << ":/desktop/vek-firmware-updater-48.png";
    QTest::newRow("64") << 64 << ":/desktop/vek-firmware-updater-64.png";
    QTest::newRow("128") << 128 << ":/desktop/vek-firmware-updater-128.png";
    QTest::newRow("256") << 256 << ":/desktop/vek-firmware-updater-256.png";
}

void TestWindowIcon::eachSizeDrawnForIt()
{
    QFETCH(int, side);
    QFETCH(QString, picture);
    const QSize size(side, side);
    const QImage expected = QImage(picture).convertToFormat(QImage::Format_ARGB32);
    QCOMPARE(expected.size(), size);

    UpdaterDlg dialog;
    const QIcon icons[] = {makeWindowIcon(), dialog.windowIcon()};
    for (const QIcon& icon : icons) {
        QVERIFY2(icon.availableSizes().contains(size), qPrintable(picture));
        QCOMPARE(icon.pixmap(size).toImage().convertToFormat(QImage::Format_ARGB32), expected);
    }
}

QTEST_MAIN(TestWindowIcon)
#include "TestWindowIcon.moc"
