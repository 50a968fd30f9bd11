#include <cstdlib>
#include <cstring>

#include "script/Sol.h"

namespace drelk {

void RaiseArgumentTypeError(lua_State* L, int index, const char* expected, const char* actual,
                            std::string_view detail) {
  // The reason is left on the stack, so that no C++ object is alive when the error unwinds.
  if (std::strcmp(expected, actual) == 0 && std::strcmp(expected, "number") == 0) {
    // The binding refuses only a number that is not whole where it wants an integer.
    lua_pushliteral(L, "number has no integer representation");
  } else if (std::strcmp(expected, actual) == 0 && !detail.empty()) {
    lua_pushlstring(L, detail.data(), detail.size());
  } else {
    lua_pushfstring(L, "%s expected, got %s", expected, actual);
  }
  luaL_argerror(L, index, lua_tostring(L, -1));
  std::abort();  // luaL_argerror does not return
}

}  // namespace drelk
