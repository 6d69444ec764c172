/*
 * Routes Qt's debug output into the innermost live capture. Construction saves the previous
 * handler and capture and destruction puts both back, so nested captures must end in reverse order
 * of their creation.
 */
#include "MessageCapture.h"

namespace {
MessageCapture* g_current = nullptr;
}

MessageCapture::MessageCapture()
    : m_outer(g_current)
{
    g_current = this;
    m_previous = qInstallMessageHandler(&MessageCapture::handler);
}

MessageCapture::~MessageCapture()
{
    qInstallMessageHandler(m_previous);
    g_current = m_outer;
}

QStringList MessageCapture::messages() const
{
    return m_messages;
}

bool MessageCapture::anyContains(const QStringList& fragments) const
{
    for (const QString& message : m_messages) {
        bool all = true;
        for (const QString& fragment : fragments)
            all = all && message.contains(fragment);
        if (all)
            return true;
    }
    return false;
}

void MessageCapture::handler(QtMsgType, const QMessageLogContext&, const QString& message)
{
    // With nested captures, only the innermost one stores the message.
    if (g_current)
        g_current->m_messages.append(message);
}
