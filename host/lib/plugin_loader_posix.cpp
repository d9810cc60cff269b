// Stub; being written.
#include "plugin_loader.h"
