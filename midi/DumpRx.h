#pragma once

// Writes a received message to the debug channel as "  RX: " followed by every
// byte as two upper-case hex digits and a blank. Nothing for length 0.
void dumpRx(const unsigned char* data, int length);
