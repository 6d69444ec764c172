/*
 * A notifier on standard input wakes the event loop, and each wake reads one byte for take().
 */
#include "StdinLineReader.h"

#include <QSocketNotifier>

#include <sys/ioctl.h>
#include <unistd.h>

struct StdinLineReader::Impl
{
    QSocketNotifier notifier{STDIN_FILENO, QSocketNotifier::Read};
};

StdinLineReader::StdinLineReader(qsizetype longest, QObject* parent)
    : QObject(parent), impl(std::make_unique<Impl>()), longest(longest)
{
    connect(&impl->notifier, &QSocketNotifier::activated, this, [this] {
        char c = 0;
        const ssize_t n = ::read(STDIN_FILENO, &c, 1);
        // End of input and a read error both end the line with what came so far; after a whole
        // line end() does nothing more. The notifier is switched off because input left unread
        // would keep firing it.
        if (n <= 0 || !take(c)) {
            impl->notifier.setEnabled(false);
            end();
        }
    });
}

StdinLineReader::~StdinLineReader() = default;

bool StdinLineReader::stdoutIsTerminal()
{
    return ::isatty(STDOUT_FILENO) == 1;
}

int StdinLineReader::stdoutColumns()
{
    winsize size{};
    if (!stdoutIsTerminal() || ::ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) != 0)
        return 0;
    return size.ws_col;
}
