#pragma once

class SysExReader;

// Hands a received System Exclusive message to one of two readers: the short
// (parameter) form when its header test accepts it, the bulk form otherwise.
class SysExDispatcher
{
public:
    // Takes ownership of both readers.
    SysExDispatcher(SysExReader* parameterChange, SysExReader* bulkDump);
    virtual ~SysExDispatcher();

    SysExDispatcher(const SysExDispatcher&) = delete;
    SysExDispatcher& operator=(const SysExDispatcher&) = delete;

    bool dispatch(const unsigned char* data, int length);

private:
    SysExReader* parameterChange;
    SysExReader* bulkDump;
};
