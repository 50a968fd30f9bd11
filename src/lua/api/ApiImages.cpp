// drelk.images: save a processed copy of an image, read an image's size, make a chat
// attachment. Failures, wrong argument types included, come back as nil and a message.
#include <exception>
#include <string>

#include "lua/ApiRegistrar.h"
#include "script/Sol.h"
#include "lua/api/ApiInstallers.h"
#include "ui/images/ImageDecode.h"
#include "ui/images/ImageOperations.h"

namespace drelk {
namespace {

constexpr std::size_t kMaxOptionsText = 16384;

using Reply = std::tuple<sol::object, sol::object>;

Reply Failure(sol::state_view lua, const std::string& message) {
  return {sol::lua_nil, sol::make_object(lua, message)};
}

// Runs `work`, handing any exception's message back as the failure.
template <typename Work>
Reply Answer(sol::state_view lua, Work work) {
  try {
    return {JsonToLua(lua, work()), sol::lua_nil};
  } catch (const std::exception& e) {
    return Failure(lua, e.what());
  }
}

bool IsString(const sol::object& value) { return value.get_type() == sol::type::string; }

}  // namespace

void InstallImages(sol::state_view lua, ApiContext&, sol::table& drelk) {
  sol::table images = lua.create_table();
  images["save"] = [](sol::this_state state, sol::object source, sol::object output, sol::object options) -> Reply {
    sol::state_view lua(state);
    if (!IsString(source) || !IsString(output) || !IsString(options)) {
      return Failure(lua, "images.save expects source, output and options JSON strings.");
    }
    const std::string text = options.as<std::string>();
    if (text.size() > kMaxOptionsText) return Failure(lua, "Image options are too large.");
    return Answer(lua, [&] {
      return SaveImageFile(source.as<std::string>(), output.as<std::string>(), nlohmann::json::parse(text));
    });
  };
  images["info"] = [](sol::this_state state, sol::object path) -> Reply {
    sol::state_view lua(state);
    if (!IsString(path)) return Failure(lua, "Image path must be a string.");
    return Answer(lua, [&] {
      const DecodedImage decoded = DecodeImageFile(path.as<std::string>(), kImageMaxSide, kImageMaxPixels);
      if (!decoded.error.empty()) throw std::runtime_error(decoded.error);
      return nlohmann::json{{"width", decoded.width}, {"height", decoded.height}};
    });
  };
  images["attachment"] = [](sol::this_state state, sol::object path) -> Reply {
    sol::state_view lua(state);
    if (!IsString(path)) return Failure(lua, "Image path must be a string.");
    return Answer(lua, [&] { return ImageAttachmentEncoder(path.as<std::string>()); });
  };
  drelk["images"] = images;
}

}  // namespace drelk
