/*
 * Construction just passes on the parent; the text members free themselves.
 */
#include "UFCommon.h"

UFCommon::UFCommon(QObject* parent)
    : QObject(parent)
{
}

UFCommon::~UFCommon() = default;
