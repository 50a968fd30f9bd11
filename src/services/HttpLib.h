#pragma once
// Every source that uses cpp-httplib includes it through here, so that the library's build
// settings are one and the same in every translation unit.

// A stream message is bounded like a call body.
#define CPPHTTPLIB_WEBSOCKET_MAX_PAYLOAD_LENGTH 1048576

#include <httplib.h>
