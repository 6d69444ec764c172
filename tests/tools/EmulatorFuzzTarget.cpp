// Any bytes into the device core: it must reject or answer them, never crash,
// and every message it sends must be a well-formed System Exclusive message.
//
// Input: one flag byte, then messages separated by F7 (each gets its F7 back).
// Flags: 1 start in update mode; 2 repair the count and checksum of bulk
// messages so that their contents are reached; 4 first take a small valid
// area and sector setting; 8 let 1 s pass after every message; 16 a line of
// fault options follows the flag byte, up to the first 0A, as the program's
// command line spells them without dashes: "ng=4:2 delay=200 no-return".
#include "DeviceCodec.h"
#include "VekDevice.h"

#include <QByteArray>

#include <cstdint>
#include <cstdlib>

namespace {
constexpr std::uint8_t kFlagUpdateMode = 1;
constexpr std::uint8_t kFlagRepairBulk = 2;
constexpr std::uint8_t kFlagPreload = 4;
constexpr std::uint8_t kFlagTime = 8;
constexpr std::uint8_t kFlagFaults = 16;
constexpr std::uint8_t kFaultLineEnd = 0x0A;

QByteArray pack(const QByteArray& raw)
{
    QByteArray out;
    for (int g = 0; g < raw.size(); g += 7) {
        char tops = 0;
        for (int i = 0; i < 7; ++i) {
            const auto b = static_cast<std::uint8_t>(g + i < raw.size() ? raw[g + i] : 0);
            out.append(static_cast<char>(b & 0x7F));
            tops = static_cast<char>(tops | ((b >> 7) << (6 - i)));
        }
        out.append(tops);
    }
    return out;
}

QByteArray bulk(const QByteArray& data)
{
    QByteArray m = QByteArray::fromHex("F043003E0000140070") + data;
    const int count = static_cast<int>(m.size()) - 7;
    m[4] = static_cast<char>((count >> 7) & 0x7F);
    m[5] = static_cast<char>(count & 0x7F);
    m.append(static_cast<char>(DeviceCodec::bulkChecksum(m, 7, static_cast<int>(m.size()) - 1)));
    m.append('\xF7');
    return m;
}

QByteArray repaired(const QByteArray& m)
{
    if (m.size() < 12 || (static_cast<std::uint8_t>(m[2]) >> 4) != 0)
        return m;
    return bulk(m.mid(9, m.size() - 11));
}

void preload(VekDevice& device)
{
    QByteArray header(100, '\0');
    header[0] = 100;                        // header size
    header[8] = 'V';                        // model name
    header.replace(24, 4, "MAIN");          // area name
    header[68] = 8;                         // block size
    header.replace(72, 4, "1.01");          // version
    header[80] = 1;                         // one sector
    header[84] = 12;                        // sector 12
    header[92] = 10;                        // of 10 bytes
    header[99] = static_cast<char>(0xC9);   // checksum of 01..0A
    device.receive(bulk(QByteArray(1, '\x01') + pack(header)));
    device.receive(QByteArray::fromHex("F043303E1400700300000C000000000A0149F7"));
}

// Applies every option of the line the way the program's command line does;
// options that do not read are left out, where the program would stop.
FaultPlan faultPlan(const QByteArray& line)
{
    FaultPlan plan;
    for (const QByteArray& word : line.split(' ')) {
        if (word.isEmpty())
            continue;
        const int eq = static_cast<int>(word.indexOf('='));
        const QString name = QString::fromLatin1(eq < 0 ? word : word.left(eq));
        const QString value = eq < 0 ? QString() : QString::fromLatin1(word.mid(eq + 1));
        QString why;
        if (!plan.applyOption(name, value, &why) && why.isEmpty())
            std::abort(); // a refused value must say why
    }
    return plan;
}

void check(VekDevice& device)
{
    for (const VekDevice::Output& o : device.takeOutputs()) {
        if (o.kind != VekDevice::Output::Kind::Message)
            continue;
        const QByteArray& m = o.bytes;
        if (m.size() < 10 || static_cast<std::uint8_t>(m[0]) != 0xF0 || static_cast<std::uint8_t>(m[m.size() - 1]) != 0xF7)
            std::abort();
        for (int i = 1; i < m.size() - 1; ++i) {
            if (static_cast<std::uint8_t>(m[i]) & 0x80)
                std::abort();
        }
    }
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    const std::uint8_t flags = data[0];
    std::size_t start = 1;
    FaultPlan plan;
    if (flags & kFlagFaults) {
        while (start < size && data[start] != kFaultLineEnd)
            ++start;
        plan = faultPlan(QByteArray(reinterpret_cast<const char*>(data + 1), static_cast<qsizetype>(start - 1)));
        ++start;
    }
    DeviceConfig config;
    config.startInUpdateMode = flags & kFlagUpdateMode;
    VekDevice device(config, plan);
    device.setLogSink([](const QString&) {});
    if (flags & kFlagPreload)
        preload(device);
    check(device);
    QByteArray message;
    for (std::size_t i = start; i < size; ++i) {
        message.append(static_cast<char>(data[i]));
        if (data[i] != 0xF7 && i + 1 < size)
            continue;
        device.receive((flags & kFlagRepairBulk) ? repaired(message) : message);
        if (flags & kFlagTime)
            device.advance(1000);
        check(device);
        message.clear();
    }
    device.advance(1000000);
    check(device);
    return 0;
}
