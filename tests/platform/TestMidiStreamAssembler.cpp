// Whole messages out of a MIDI byte stream that arrives in pieces.
#include "MidiStreamAssembler.h"

#include <QTest>

#include <vector>

using platform::MidiStreamAssembler;
using Bytes = std::vector<unsigned char>;
using Pieces = std::vector<Bytes>;
using Messages = std::vector<Bytes>;

// Feeds a MIDI byte stream in pieces to one MidiStreamAssembler and compares the messages it hands
// to the callback with the expected ones. The table covers framing, interruptions and the length
// limit, and a separate test covers reset(). Pieces and Messages are the same type, so input,
// expectation and result can be compared directly; declaring it as a metatype lets it serve as a
// test data column.
Q_DECLARE_METATYPE(Pieces)

namespace {
// Counts the whole message with its frame bytes. The sample messages of 7 and 10 bytes fit.
constexpr std::size_t kLimit = 16;
}

class TestMidiStreamAssembler : public QObject
{
    Q_OBJECT

private slots:
    void wholeMessagesOnce_data()
    {
        QTest::addColumn<Pieces>("pieces");
        QTest::addColumn<Pieces>("expected");
        const Bytes reply{0xF0, 0x43, 0x10, 0x3E, 0x12, 0x00, 0xF7};
        const Bytes confirmation{0xF0, 0x43, 0x10, 0x3E, 0x14, 0x00, 0x70, 0x02, 0x00, 0xF7};
        QTest::newRow("one piece, one message") << Pieces{reply} << Pieces{reply};
        QTest::newRow("two messages in one piece")
            << Pieces{{0xF0, 0x43, 0x10, 0x3E, 0x12, 0x00, 0xF7, 0xF0, 0x43, 0x10, 0x3E, 0x14, 0x00, 0x70, 0x02, 0x00, 0xF7}}
            << Pieces{reply, confirmation};
        QTest::newRow("split anywhere") << Pieces{{0xF0, 0x43}, {0x10, 0x3E, 0x12}, {0x00}, {0xF7}} << Pieces{reply};
        // 0xF8, 0xFE and 0xFA are real-time bytes, which may stand inside a SysEx message: they
        // neither end it nor become part of it.
        QTest::newRow("real-time bytes amid it")
            << Pieces{{0xF0, 0x43, 0xF8, 0x10, 0x3E}, {0xFE}, {0x12, 0x00, 0xFA, 0xF7}} << Pieces{reply};
        QTest::newRow("cut short by a new start")
            << Pieces{{0xF0, 0x43, 0x10}, {0xF0, 0x43, 0x10, 0x3E, 0x12, 0x00, 0xF7}} << Pieces{reply};
        // 0x90 ends the unfinished SysEx, which is dropped, and begins a three-byte message of its
        // own.
        QTest::newRow("cut short by a status byte")
            << Pieces{{0xF0, 0x43, 0x10, 0x90, 0x40, 0x7F}, reply} << Pieces{{0x90, 0x40, 0x7F}, reply};
        QTest::newRow("end byte alone") << Pieces{{0xF7}, reply} << Pieces{reply};
        QTest::newRow("data before any status") << Pieces{{0x12, 0x34}, reply} << Pieces{reply};
        // The status byte sets the length: 0xC0 takes one data byte, 0xB0 two, even across pieces,
        // and 0xF6 none.
        QTest::newRow("short messages whole")
            << Pieces{{0xC0, 0x05}, {0xB0, 0x07}, {0x64}, {0xF6}} << Pieces{{0xC0, 0x05}, {0xB0, 0x07, 0x64}, {0xF6}};
        // 1 + 16 + 1 makes 18 bytes against a limit of 16. The late 0xF7 must not bring out a
        // shortened message.
        QTest::newRow("longer than the limit is dropped, the next kept")
            << Pieces{Bytes(1, 0xF0), Bytes(kLimit, 0x01), {0xF7}, reply} << Pieces{reply};
        // 1 + 14 + 1 makes 16 bytes, the longest message that is kept.
        QTest::newRow("exactly the limit") << Pieces{{0xF0}, Bytes(kLimit - 2, 0x01), {0xF7}}
                                           << Pieces{[] {
                                                  Bytes m(kLimit, 0x01);
                                                  m.front() = 0xF0;
                                                  m.back() = 0xF7;
                                                  return m;
                                              }()};
    }

    void wholeMessagesOnce()
    {
        QFETCH(Pieces, pieces);
        QFETCH(Pieces, expected);
        // One assembler takes all pieces of a row, since a message begun in one piece is finished
        // in a later one.
        MidiStreamAssembler assembler(kLimit);
        Messages got;
        for (const Bytes& piece : pieces) {
            assembler.feed(piece.data(), piece.size(),
                           [&got](const unsigned char* data, std::size_t n) { got.emplace_back(data, data + n); });
        }
        QCOMPARE(got, expected);
    }

    // After a gap in the stream, the message begun before it is not finished
    // by bytes of another one.
    void resetDropsTheMessageBegun()
    {
        MidiStreamAssembler assembler(kLimit);
        Messages got;
        const auto keep = [&got](const unsigned char* data, std::size_t n) { got.emplace_back(data, data + n); };
        const Bytes head{0xF0, 0x43, 0x10};
        const Bytes tail{0x3E, 0xF7};
        assembler.feed(head.data(), head.size(), keep);
        // Without this the two parts would join into 0xF0 0x43 0x10 0x3E 0xF7. After it, the tail
        // is data with no status before it and gives nothing.
        assembler.reset();
        assembler.feed(tail.data(), tail.size(), keep);
        QVERIFY(got.empty());
    }
};

QTEST_APPLESS_MAIN(TestMidiStreamAssembler)
#include "TestMidiStreamAssembler.moc"
