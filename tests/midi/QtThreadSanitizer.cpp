// Qt is not built for ThreadSanitizer: QThread ends its threads detached and
// signals the end through its own futex-based mutex, so the sanitizer can't
// see that QThread::wait() orders the end of a thread before its deletion.
// Only such Qt-internal handovers are silenced here; races in our code stay
// visible.
extern "C" const char* __tsan_default_suppressions()
{
    return "race:QWaitCondition::~QWaitCondition\n"
           "race:QThread::~QThread\n"
           "race:QThreadPrivate::~QThreadPrivate\n"
           // QtTest's own watchdog thread, ended the same way.
           "called_from_lib:libQt6Test.so.6\n"
           // A queued call to a CommandManager member from a MIDI thread: Qt
           // allocates its slot object and call event there and hands them
           // over through its event queue, whose lock the sanitizer can't see
           // either.
           "race:QtPrivate::QSlotObject<void (CommandManager::*)(), QtPrivate::List<>, void>::impl\n"
           "race:QMetaObject::invokeMethodImpl\n"
           // libjack hands a port's buffer from one client's cycle to the
           // next through the server's semaphores and FIFOs in shared memory,
           // and a ring between threads through its own barriers: neither is
           // seen, so races in its own copies (jack_ringbuffer_*,
           // jack_midi_event_*) are not reported. (Ignoring all calls from it
           // does not do: its threads would end inside an ignored call.)
           "race:libjack.so.0\n"
           // ... and it leaves a closed client's threads unjoined.
           "thread:libjack.so.0\n";
}
