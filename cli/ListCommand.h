#pragma once

#include "ExitCode.h"

struct CliOptions;
class EventWriter;

// vek-update list: one event per VEK device the MIDI system shows.
ExitCode runList(const CliOptions& options, EventWriter& writer);
