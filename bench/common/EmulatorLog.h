#pragma once

#include <QList>
#include <QString>

// The log of one vek-emulator run read back: the messages in (IN) and out
// (OUT) and the device's own events (--), each stamped with its wall-clock
// time. It shows when the device saw each step of an update, whichever front
// end drove it.
class EmulatorLog
{
public:
    // False with the reason when the file cannot be read.
    bool read(const QString& path, QString* why);

    // One whole update: from the update-mode entry request to the last reply
    // (the versions read after the restart), and the messages of the
    // transfer from the meta data to the area checksum. The device is away
    // twice: from the request that sends it away (the entry, the restart)
    // until its ports are open again, its own closing and re-opening
    // included; in between it takes `presentMessages`, from the first after
    // update mode through the restart request. False with the reason when
    // the log does not show a whole update.
    struct Update
    {
        double entryToLastReplyMs = 0;
        int transferMessages = 0;
        double awayMs = 0;
        int presentMessages = 0;
    };
    bool update(Update* result, QString* why) const;

private:
    struct Line
    {
        double ms = 0; // since the midnight before the log began
        QString kind;  // "IN", "OUT" or "--"
        QString text;
    };
    // The index of the message in before the first event at or after `from`
    // that starts with `event`; -1 when there is none.
    int inBefore(const QString& event, int from) const;
    // The index of the first event at or after `from` that starts with `event`; -1 when there is none.
    int eventAt(const QString& event, int from) const;

    QList<Line> lines;
};
