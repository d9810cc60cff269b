// Stub; being written.
#include "plugin_driver.h"
