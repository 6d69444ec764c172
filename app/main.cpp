#include "UpdaterDlg.h"

#include <QApplication>

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    UpdaterDlg dialog;
    dialog.exec();
    return 0;
}
