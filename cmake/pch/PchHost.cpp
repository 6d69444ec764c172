// Compiles nothing of its own: its target exists to build the shared precompiled header.
