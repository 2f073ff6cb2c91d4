// The FIX gateway (being written).
#include "server/fix/gateway.h"
