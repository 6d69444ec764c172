// Feeds arbitrary bytes through the reply readers of a command manager and
// delivers the posted events, so recognition, decoding and the hand-over to
// the command manager's thread all see hostile input.
#include "BulkDump.h"
#include "CommandManager.h"
#include "EngineIds.h"
#include "ParameterChange.h"
#include "ReplyFormat.h"
#include "SysExDispatcher.h"

#include <QCoreApplication>

#include <cstddef>
#include <cstdint>

namespace {

void quiet(QtMsgType, const QMessageLogContext&, const QString&) {}

struct Harness {
    Harness()
    {
        qInstallMessageHandler(quiet);
        app = new QCoreApplication(argc, argv);
        manager = new CommandManager;
        dispatcher = new SysExDispatcher(new ParameterChange(manager), new BulkDump(manager));
    }

    int argc = 1;
    char name[16] = "reply_fuzzer";
    char* argv[2] = {name, nullptr};
    QCoreApplication* app = nullptr;
    CommandManager* manager = nullptr;
    SysExDispatcher* dispatcher = nullptr;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static Harness harness;
    if (size > static_cast<std::size_t>(1 << 20))
        return 0;
    const int length = static_cast<int>(size);

    harness.dispatcher->dispatch(data, length);
    // Without a receiver: Qt drops delivered events from its list only then,
    // and a list that grows with every input slows every later one.
    QCoreApplication::sendPostedEvents();

    // Every decoder against every length, whatever the recognition said.
    for (int request = -1; request <= kCommandCount; ++request) {
        ReplyFormat::decode(request, data, length, true);
        ReplyFormat::decode(request, data, length, false);
    }
    return 0;
}
