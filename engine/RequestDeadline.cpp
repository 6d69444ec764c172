#include "RequestDeadline.h"

RequestDeadline::RequestDeadline()
{
    // Coarse timers may fire up to 5 % early; a time-out is a promise to wait.
    clock.setTimerType(Qt::PreciseTimer);
    clock.setSingleShot(true);
}

void RequestDeadline::arm(int ms)
{
    deadline.setRemainingTime(ms, Qt::PreciseTimer);
    armed = true;
    // A timer that fires before the deadline is moved on when it fires.
    if (!clock.isActive() || clock.remainingTime() > ms)
        clock.start(ms);
}

void RequestDeadline::disarm()
{
    // The timer runs on: a deadline armed before it fires needs no restart,
    // and one that fires disarmed reports nothing.
    armed = false;
}

bool RequestDeadline::expired()
{
    if (!armed)
        return false;
    // Rounded up: never before the deadline.
    const qint64 left = deadline.remainingTime();
    if (left > 0) {
        clock.start(static_cast<int>(left));
        return false;
    }
    armed = false;
    return true;
}
