// The configuration pages' working copy of the model's configuration: the pages read and
// change it, the model takes its state only through a save, and every refresh of the pages
// makes it again from the model. UI thread only.
#pragma once

class ConfigSystem;

// The working copy; one for the program's life, never null.
ConfigSystem* CFG_GetConfigSystem();

// The working copy made a deep copy of the model's configuration (emptied without a model).
void CFG_CopyModelConfig();

// The refresh's first steps: every administration connection released (replies still on their
// way then find their connection closed), the working copy made a deep copy of the model's
// configuration (emptied without a model), and, with a storage server, a connection made (and
// woken) for each storage server of the copy.
void CFG_RemakeWorkingConfig(bool uses_storage_server);
