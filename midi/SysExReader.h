#pragma once

// A reader of received System Exclusive messages. The message format lives in
// the engine; the transport only asks a reader whether a message has its
// header form and hands the message over.
class SysExReader
{
public:
    virtual ~SysExReader() = default;

    // True when the message has this reader's header form.
    virtual bool checkHeader(const unsigned char* data, int length) const = 0;

    // Recognises and passes on one whole message; true when it was taken.
    virtual bool receive(const unsigned char* data, int length) = 0;
};
