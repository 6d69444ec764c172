#include "UdfTool.h"

#include <QCoreApplication>
#include <QTextStream>

#include <cstdio>

namespace {
// The loader traces its failures through qDebug; the tool reports them itself.
void quietDebug(QtMsgType type, const QMessageLogContext&, const QString& message)
{
    if (type != QtDebugMsg)
        std::fprintf(stderr, "%s\n", qPrintable(message));
}
} // namespace

int main(int argc, char** argv)
{
    qInstallMessageHandler(quietDebug);
    QCoreApplication app(argc, argv);
    QTextStream out(stdout);
    QTextStream err(stderr);
    UdfTool tool(out, err);
    QStringList args = QCoreApplication::arguments();
    args.removeFirst();
    return tool.run(args);
}
