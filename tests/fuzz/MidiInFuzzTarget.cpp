// Feeds arbitrary pieces of a MIDI byte stream to the emulator's input port,
// the one place of ours that joins pieces into whole System Exclusive
// messages (the updater's input takes each buffer as one message). Whatever
// the pieces, it must hand over exactly the messages a MIDI receiver sees in
// the stream: real-time bytes (F8 to FF) may come anywhere, even inside a
// message, and are not part of it; any other status byte cuts an unfinished
// message off; data bytes outside a message belong to other messages.
//
// Input: one mode byte, then pieces, each a length byte (0 is skipped) and up
// to that many bytes. Mode 'L': first an unfinished message of nearly the
// port's longest, so that the pieces can run past it. That costs a thousand
// times a short input, so one value of the byte asks for it, not one bit.
#include "RtMidiDevicePorts.h"

#include <QByteArray>
#include <QVector>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace {
constexpr std::uint8_t kModeLongStart = 'L';
constexpr int kLongest = 65536; // the port's longest message, F0 and F7 included
constexpr int kLongStart = kLongest - 16;
constexpr int kMostSingleBytes = 8192;

using Messages = QVector<QByteArray>;
using Pieces = QVector<QByteArray>;

// A MIDI receiver's reading of the stream, one byte at a time.
Messages expected(const QByteArray& stream)
{
    Messages out;
    QByteArray message;
    bool inMessage = false;
    for (const char c : stream) {
        const auto b = static_cast<std::uint8_t>(c);
        if (b >= 0xF8)
            continue;
        if (b == 0xF0) {
            message = QByteArray(1, c);
            inMessage = true;
        } else if (b < 0x80) {
            if (inMessage)
                message.append(c);
        } else if (b == 0xF7 && inMessage) {
            message.append(c);
            if (message.size() <= kLongest)
                out.append(message);
            inMessage = false;
        } else {
            inMessage = false;
        }
    }
    return out;
}

Messages received(const Pieces& pieces)
{
    Messages out;
    RtMidiDevicePorts port(RtMidiDevicePorts::Api::Jack);
    port.setReceiver([&out](const QByteArray& message) { out.append(message); });
    for (const QByteArray& piece : pieces)
        port.take(reinterpret_cast<const unsigned char*>(piece.constData()), static_cast<std::size_t>(piece.size()));
    return out;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0 || size > static_cast<std::size_t>(kLongest))
        return 0;
    static const QByteArray longStart = QByteArray(1, '\xF0') + QByteArray(kLongStart - 1, '\x11');
    const bool longMode = data[0] == kModeLongStart;
    Pieces pieces;
    if (longMode)
        pieces.append(longStart);
    for (std::size_t i = 1; i < size;) {
        const std::size_t length = std::min<std::size_t>(data[i], size - i - 1);
        ++i;
        if (length > 0)
            pieces.append(QByteArray(reinterpret_cast<const char*>(data + i), static_cast<qsizetype>(length)));
        i += length;
    }
    const QByteArray stream = pieces.join();
    const Messages want = expected(stream);

    // The pieces as given, the stream whole, and one byte at a time (the last
    // two for short streams).
    Pieces whole;
    Pieces bytes;
    if (!longMode && stream.size() <= kMostSingleBytes) {
        whole.append(stream);
        for (const char c : stream)
            bytes.append(QByteArray(1, c));
    }
    for (const Pieces& cut : {pieces, whole, bytes}) {
        if (cut.isEmpty() || cut.first().isEmpty())
            continue;
        if (received(cut) != want)
            std::abort();
    }
    return 0;
}
