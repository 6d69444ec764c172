// Placeholder bodies so that the engine links while the transport is written.
#include "MidiDevManager.h"
#include "MidiInDev.h"
#include "MidiInDevObserver.h"
#include "MidiOutDev.h"
#include "SysExDispatcher.h"

MidiOutDev::MidiOutDev() = default;
MidiOutDev::~MidiOutDev() = default;
// Selecting, opening and sending all report E_FAIL, so a caller that checks results stops at the
// first step.
HRESULT MidiOutDev::setDevId(unsigned) { return E_FAIL; }
HRESULT MidiOutDev::open() { return E_FAIL; }
HRESULT MidiOutDev::close() { return E_FAIL; }
HRESULT MidiOutDev::send(const unsigned char*, int) { return E_FAIL; }

MidiInDev::MidiInDev() = default;
MidiInDev::~MidiInDev() = default;
HRESULT MidiInDev::setDevId(unsigned) { return E_FAIL; }
HRESULT MidiInDev::open() { return E_FAIL; }
HRESULT MidiInDev::close() { return E_FAIL; }
HRESULT MidiInDev::addObserver(MidiInDevObserver*) { return E_FAIL; }
HRESULT MidiInDev::removeObserver(MidiInDevObserver*) { return E_FAIL; }

MidiInDevObserver::MidiInDevObserver(SysExDispatcher* dispatcher) : dispatcher(dispatcher) {}
// The observer owns its dispatcher. The delete needs SysExDispatcher.h included, or the destructor
// wouldn't be known here.
MidiInDevObserver::~MidiInDevObserver() { delete dispatcher; }

MidiDevManager::MidiDevManager() = default;
MidiDevManager::~MidiDevManager() { releaseDevs(); }
// Zero ports with S_OK reads as an empty list, not as an error. The count is written unchecked, so
// the pointer must be valid.
HRESULT MidiDevManager::getOutDevCount(unsigned* count) { *count = 0; return S_OK; }
HRESULT MidiDevManager::getInDevCount(unsigned* count) { *count = 0; return S_OK; }
HRESULT MidiDevManager::getOutDevName(unsigned, QString*) { return E_FAIL; }
HRESULT MidiDevManager::getInDevName(unsigned, QString*) { return E_FAIL; }
// *dev is left as it was, so callers must go by the result and not by the pointer.
HRESULT MidiDevManager::createOutDev(unsigned, MidiOutDev**) { return E_FAIL; }
HRESULT MidiDevManager::createInDev(unsigned, MidiInDev**) { return E_FAIL; }
void MidiDevManager::releaseDevs()
{
    delete outDev;
    delete inDev;
    // Nulling both pointers makes a second call harmless, such as the destructor's after an
    // explicit release.
    outDev = nullptr;
    inDev = nullptr;
}
