#pragma once

#include "CommandTable.h"
#include "DeviceReply.h"

// Recognition and decoding of the device's replies.
namespace ReplyFormat {

inline constexpr int kAnyLength = CommandTable::kAnyLength;
inline constexpr int kNoDecoder = -1;

inline constexpr int kShortMinLength = 8;
inline constexpr int kBulkMinLength = 10;

// The short-form header test; positions 5 and 6 are not tested.
bool isShortForm(const unsigned char* data, int length);
// The request a short-form message answers, 0 when its command byte is unmapped.
int shortFormRequest(const unsigned char* data, int length);
// The request a bulk-form message answers, 0 when it is not one.
int bulkFormRequest(const unsigned char* data, int length);

// Length of a reply of its form, kAnyLength, or kNoDecoder for 0, 3, 11 and
// out of range.
int replyLength(int request);

// Runs the decoder of the request. readVersionEntries false leaves the version
// list unread (while an update runs); its status is read all the same. A
// reply not of its form carries only a failure, if it tells of one.
DeviceReply decode(int request, const unsigned char* data, int length, bool readVersionEntries);

} // namespace ReplyFormat
