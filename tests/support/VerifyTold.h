#pragma once

#include <QDebug>
#include <QTest>

// QVERIFY2 cuts its message at about a thousand characters, which loses the
// end of a failure's story (the trace and the device's log): a failure prints the
// whole story first.
#define VERIFY_TOLD(statement, story)                                                  \
    do {                                                                               \
        const bool holds = static_cast<bool>(statement);                               \
        if (!holds)                                                                    \
            qInfo().noquote() << (story);                                              \
        QVERIFY2(holds, #statement " (the whole story is printed above)");             \
    } while (false)
