#include "StdinLineReader.h"

#include <QMetaObject>

#include <mutex>
#include <thread>
#include <windows.h>

// Windows cannot watch a console or pipe for input in an event loop: a thread
// of the reader's own blocks in ReadFile and hands each byte over.
struct StdinLineReader::Impl
{
    struct Shared;
    static void reading(Shared& shared, qsizetype longest);

    struct Shared
    {
        std::mutex mutex;
        StdinLineReader* reader = nullptr; // null once the reader is gone
        HANDLE self = nullptr;             // the reading thread, while it runs
    };
    std::shared_ptr<Shared> shared = std::make_shared<Shared>();
    std::thread thread;
};

// Reads as far as take() will: a newline, or the byte after `longest` ones,
// ends the line; what follows stays for the next reader.
void StdinLineReader::Impl::reading(Shared& shared, qsizetype longest)
{
    HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
    for (qsizetype count = 0;; ++count) {
        char c = 0;
        DWORD n = 0;
        const bool got = input != nullptr && input != INVALID_HANDLE_VALUE && ReadFile(input, &c, 1, &n, nullptr) &&
                         n == 1;
        std::lock_guard<std::mutex> guard(shared.mutex);
        StdinLineReader* reader = shared.reader;
        if (reader == nullptr)
            return;
        // Queued: taken on the reader's thread; dropped if the reader goes first.
        QMetaObject::invokeMethod(
            reader, [reader, got, c] { got ? void(reader->take(c)) : reader->end(); }, Qt::QueuedConnection);
        if (!got || c == '\n' || count >= longest)
            return;
    }
}

StdinLineReader::StdinLineReader(qsizetype longest, QObject* parent)
    : QObject(parent), impl(std::make_unique<Impl>()), longest(longest)
{
    impl->shared->reader = this;
    impl->thread = std::thread([shared = impl->shared, longest] {
        {
            // std::thread's handle is winpthreads' own, not the system's.
            std::lock_guard<std::mutex> guard(shared->mutex);
            DuplicateHandle(GetCurrentProcess(), GetCurrentThread(), GetCurrentProcess(), &shared->self, 0, FALSE,
                            DUPLICATE_SAME_ACCESS);
        }
        Impl::reading(*shared, longest);
        std::lock_guard<std::mutex> guard(shared->mutex);
        if (shared->self != nullptr)
            CloseHandle(shared->self);
        shared->self = nullptr;
    });
}

StdinLineReader::~StdinLineReader()
{
    {
        std::lock_guard<std::mutex> guard(impl->shared->mutex);
        impl->shared->reader = nullptr;
        // A read still blocked is cancelled where the system can (pipes,
        // files); else the thread ends with its next byte or with the process.
        if (impl->shared->self != nullptr)
            CancelSynchronousIo(impl->shared->self);
    }
    impl->thread.detach();
}

bool StdinLineReader::stdoutIsTerminal()
{
    DWORD mode = 0;
    return GetConsoleMode(GetStdHandle(STD_OUTPUT_HANDLE), &mode) != 0;
}

int StdinLineReader::stdoutColumns()
{
    CONSOLE_SCREEN_BUFFER_INFO info{};
    if (!GetConsoleScreenBufferInfo(GetStdHandle(STD_OUTPUT_HANDLE), &info))
        return 0;
    return info.srWindow.Right - info.srWindow.Left + 1;
}
