/*
 * Bytes gather in `line` until a newline or one byte too many, which is dropped; `ended` lets the
 * line out only once.
 */
#include "StdinLineReader.h"

bool StdinLineReader::take(char c)
{
    if (ended)
        return false;
    if (c != '\n' && line.size() < longest) {
        line.append(c);
        return true;
    }
    end();
    return false;
}

void StdinLineReader::end()
{
    if (ended)
        return;
    ended = true;
    emit lineRead(line);
}
