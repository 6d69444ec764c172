#include "UpdateSequence.h"

#include "CommandManager.h"
#include "UpdateView.h"

UpdateSequence::UpdateSequence(UpdateView& view, QObject* parent)
    : QObject(parent)
    , view(view)
    , manager(new CommandManager(this))
{
}

UpdateSequence::~UpdateSequence() = default;

bool UpdateSequence::requestClose()
{
    return !busy;
}

void UpdateSequence::slotStartSequence()
{
}

void UpdateSequence::slotStartBtnClicked()
{
}

void UpdateSequence::slotCommandRequest(int)
{
}

void UpdateSequence::slotCommandDone(bool, int, int*)
{
}

void UpdateSequence::slotProgressChanged(int)
{
}
