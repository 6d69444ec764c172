#include "SingleInstanceGuard.h"
#include "UpdaterDlg.h"

#include <QApplication>
#include <QDebug>
#include <QStringList>

namespace {

// Whether any argument, the program path included, reads "-r" in any case.
// Nothing depends on it yet.
bool hasOptionR(const QStringList& arguments)
{
    for (const QString& argument : arguments) {
        if (argument.compare(QLatin1String("-r"), Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

} // namespace

int main(int argc, char* argv[])
{
    // Settled before any application object exists: a later copy hands over
    // its first argument and ends without a window or a display.
    SingleInstanceGuard guard;
    const QByteArray argument = (argc > 1 && argv[1]) ? QByteArray(argv[1]) : QByteArray();
    if (guard.claimOrHandOver(argument) != SingleInstanceGuard::Claim::Acquired)
        return 0;

    QApplication app(argc, argv);
    // Later copies keep trying while we start up; requests wait for the dialog's loop.
    guard.listen();
    if (hasOptionR(QApplication::arguments()))
        qDebug("Updater: started with -r");
    {
        UpdaterDlg dialog;
        QObject::connect(&guard, &SingleInstanceGuard::activationRequested, &dialog,
                         [&dialog](const QByteArray& laterArgument) {
                             qDebug() << "Updater: brought to the front for a later copy, argument"
                                      << laterArgument;
                             dialog.bringToFront();
                         });
        dialog.exec();
    }
    // The dialog has let the device go: the next updater may start.
    guard.release();
    return 0;
}
