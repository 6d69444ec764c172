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
    static void reading(Shared& shared);

    struct Shared
    {
        std::mutex mutex;
        StdinLineReader* reader = nullptr; // null once the reader is gone
        bool wanted = true;                // false once the line is whole
        HANDLE self = nullptr;             // the reading thread, while it runs
    };
    std::shared_ptr<Shared> shared = std::make_shared<Shared>();
    std::thread thread;
};

void StdinLineReader::Impl::reading(Shared& shared)
{
    HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
    for (;;) {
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
        // A console in line mode hands out a whole line at once: stop at its end.
        if (!got || c == '\n' || !shared.wanted)
            return;
    }
}

StdinLineReader::StdinLineReader(qsizetype longest, QObject* parent)
    : QObject(parent), impl(std::make_unique<Impl>()), longest(longest)
{
    impl->shared->reader = this;
    impl->thread = std::thread([shared = impl->shared] {
        {
            // std::thread's handle is winpthreads' own, not the system's.
            std::lock_guard<std::mutex> guard(shared->mutex);
            DuplicateHandle(GetCurrentProcess(), GetCurrentThread(), GetCurrentProcess(), &shared->self, 0, FALSE,
                            DUPLICATE_SAME_ACCESS);
        }
        Impl::reading(*shared);
        std::lock_guard<std::mutex> guard(shared->mutex);
        if (shared->self != nullptr)
            CloseHandle(shared->self);
        shared->self = nullptr;
    });
    // take() ends the line: no more bytes are wanted from then on.
    connect(this, &StdinLineReader::lineRead, this, [shared = impl->shared] {
        std::lock_guard<std::mutex> guard(shared->mutex);
        shared->wanted = false;
    });
}

StdinLineReader::~StdinLineReader()
{
    {
        std::lock_guard<std::mutex> guard(impl->shared->mutex);
        impl->shared->reader = nullptr;
    }
    // A read still blocked is cancelled where the system can (pipes, files);
    // else the thread ends with its next byte or with the process.
    {
        std::lock_guard<std::mutex> guard(impl->shared->mutex);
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
