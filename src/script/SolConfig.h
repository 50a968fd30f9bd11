#pragma once
// The one sol2 configuration of the program. Every translation unit that names a sol2 type,
// even only through the forward declarations, must see the same settings, or the same
// template would mean different things in different files.
#if defined(SOL_VERSION_HPP) && !defined(DRELK_SOL_CONFIGURED)
#error "sol2 was included before lua/SolConfig.h; include lua/Sol.h or lua/LuaFwd.h instead"
#endif
#define DRELK_SOL_CONFIGURED 1
#define SOL_ALL_SAFETIES_ON 1
#define SOL_LUAJIT 1
// LuaJIT could carry C++ exceptions through Lua frames, but it reports them only as "C++
// exception"; sol2 must catch them at its boundary so that scripts see the message, and
// only then does it check argument types.
#define SOL_EXCEPTIONS_SAFE_PROPAGATION 0
// Errors reach scripts and the log; sol2 must not also print them.
#define SOL_PRINT_ERRORS 0
