#pragma once

#include <QString>
#include <QStringList>
#include <QtGlobal>

// Collects the debug messages sent while it lives, instead of printing them.
class MessageCapture
{
public:
    MessageCapture();
    virtual ~MessageCapture();

    QStringList messages() const;
    // Whether one message holds every fragment.
    bool anyContains(const QStringList& fragments) const;

private:
    static void handler(QtMsgType type, const QMessageLogContext& context, const QString& message);

    QtMessageHandler m_previous = nullptr;
    MessageCapture* m_outer = nullptr;
    QStringList m_messages;
};
