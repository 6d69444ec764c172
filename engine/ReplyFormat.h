#pragma once

#include "DeviceReply.h"

// Recognition and decoding of the device's replies.
namespace ReplyFormat {

struct CommandMap {
    int commandByte;
    int request;
};

// Short form (third byte 1n or 3n, no count bytes): command byte at position 7.
inline constexpr CommandMap kShortReplies[] = {
    {0x00, 15}, {0x01, 4}, {0x02, 1}, {0x03, 6}, {0x04, 8},
    {0x05, 13}, {0x06, 14}, {0x07, 9}, {0x09, 10}, {0x0A, 2},
};

// Bulk form: the request's command byte plus one.
inline constexpr CommandMap kBulkReplies[] = {
    {0x02, 5}, {0x04, 12}, {0x06, 7},
};

inline constexpr int kAnyLength = 0;
inline constexpr int kNoDecoder = -1;

struct ReplyLayout {
    int request;
    int length; // exact length at which the fields are read; kAnyLength for the version list
};

inline constexpr ReplyLayout kReplyLayouts[] = {
    {15, 10}, {4, 26}, {1, kAnyLength}, {6, 13}, {8, 20}, {13, 13}, {14, 13},
    {9, 13}, {10, 10}, {2, 11}, {5, 13}, {12, 13}, {7, 16},
};

inline constexpr int kShortMinLength = 8;
inline constexpr int kBulkMinLength = 10;

// The short-form header test; positions 5 and 6 are not tested.
bool isShortForm(const unsigned char* data, int length);
// The request a short-form message answers, 0 when its command byte is unmapped.
int shortFormRequest(const unsigned char* data, int length);
// The request a bulk-form message answers, 0 when it is not one.
int bulkFormRequest(const unsigned char* data, int length);

// Exact length of a reply's fields, kAnyLength, or kNoDecoder for 0, 3, 11 and out of range.
int replyLength(int request);

// Runs the decoder of the request. readVersionEntries false leaves the version
// list unread and the status at success (while an update runs).
DeviceReply decode(int request, const unsigned char* data, int length, bool readVersionEntries);

} // namespace ReplyFormat
