// Reads LINES lines of its standard input with one StdinLineReader each, as
// vek-update reads one answer per device, and prints each as [line].
//   StdinLineProbe LINES LONGEST
#include "StdinLineReader.h"

#include <QCoreApplication>

#include <cstdio>
#include <functional>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (argc != 3)
        return 2;
    int left = QByteArray(argv[1]).toInt();
    const qsizetype longest = QByteArray(argv[2]).toInt();
    std::function<void()> next = [&] {
        auto* reader = new StdinLineReader(longest, &app);
        QObject::connect(reader, &StdinLineReader::lineRead, &app, [&, reader](const QByteArray& line) {
            std::printf("[%s]\n", line.constData());
            std::fflush(stdout);
            reader->deleteLater();
            if (--left > 0)
                next();
            else
                app.quit();
        });
    };
    next();
    return app.exec();
}
