#pragma once

#include <QDeadlineTimer>
#include <QTimer>

// The time-out of the request in flight as a deadline. Its timer is started
// again only when a deadline comes earlier than the timer would fire: a
// request answered in time costs no stopping and starting of the timer, which
// registers and unregisters it with the event loop each time.
//
// The owner connects the timer's timeout() and asks expired() first: a timer
// that fires before the deadline (set after it was started) is moved on to
// the deadline and reports nothing.
class RequestDeadline
{
public:
    RequestDeadline();

    RequestDeadline(const RequestDeadline&) = delete;
    RequestDeadline& operator=(const RequestDeadline&) = delete;

    QTimer& timer() { return clock; }

    // Replaces the armed deadline, if any: `ms` from now.
    void arm(int ms);
    void disarm();
    bool isArmed() const { return armed; }
    // On the timer's timeout: true once, when the armed deadline has passed.
    bool expired();

private:
    QTimer clock;
    QDeadlineTimer deadline;
    bool armed = false;
};
