#pragma once

// Every time-out and delay of the program takes its duration from here, so a
// test can run the real sequences faster. The program never changes the scale.
namespace platform {

// Milliseconds to wait for a built-in duration of `ms`, after scaling (at least 1 when ms > 0).
int scaledMs(int ms);

// Scale factor for all durations; 1.0 unless a test sets it.
void setTimeScale(double scale);
double timeScale();

} // namespace platform
