// Stub; being written.
#include "reference_host.h"
