// Feeds arbitrary bytes to the parser of the message a later copy of the
// updater sends, and checks that whatever it accepts is exactly what the
// encoder would have sent.
#include "ArgumentBlock.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size > static_cast<std::size_t>(2 * argumentblock::kMaxMessageSize))
        return 0;
    const QByteArrayView message(data, static_cast<qsizetype>(size));
    const argumentblock::Parsed parsed = argumentblock::parse(message);

    if (parsed.status != argumentblock::Status::Valid) {
        if (!parsed.argument.isEmpty())
            std::abort();
        return 0;
    }
    if (parsed.argument.size() >= argumentblock::kMaxLength || parsed.argument.contains('\0'))
        std::abort();
    // The one valid message with nothing to carry is the lone zero byte, which
    // the encoder leaves out.
    const QByteArray again = argumentblock::encode(parsed.argument);
    if (parsed.argument.isEmpty() ? !again.isEmpty() : again != message)
        std::abort();
    return 0;
}
