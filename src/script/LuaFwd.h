#pragma once
// Names of the scripting binding's types without its (heavy) definitions, for headers that
// only pass them on. Files that bind functions include lua/Sol.h instead.
#include "script/SolConfig.h"

#include <sol/forward.hpp>

struct lua_State;
