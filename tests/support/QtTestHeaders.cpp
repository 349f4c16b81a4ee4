// Gives the shared precompiled header of the Qt tests a target to be built with.
