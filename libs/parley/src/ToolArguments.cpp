#include "ToolArguments.h"

#include "Error.h"

namespace parley {

using nlohmann::json;

namespace {

// The JSON library would turn a boolean bound into a number; a bound must be a number.
const json& RequireNumber(const json& bound) {
  if (!bound.is_number())
    throw json::type_error::create(302, std::string("type must be number, but is ") + bound.type_name(), &bound);
  return bound;
}

void CheckNumber(const json& schema, const json& value, const std::string& type) {
  if (!value.is_number() || (type == "integer" && !value.is_number_integer()))
    throw Error("Expected " + type + " argument");
  const double number = value.get<double>();
  if (schema.contains("minimum") && number < RequireNumber(schema.at("minimum")).get<double>())
    throw Error("Numeric argument below minimum");
  if (schema.contains("maximum") && number > RequireNumber(schema.at("maximum")).get<double>())
    throw Error("Numeric argument above maximum");
}

void CheckString(const json& schema, const json& value) {
  if (!value.is_string()) throw Error("Expected string argument");
  const std::uint64_t length = value.get_ref<const std::string&>().size();
  if (schema.contains("minLength") && length < RequireNumber(schema.at("minLength")).get<std::uint64_t>())
    throw Error("String argument is too short");
  if (schema.contains("maxLength") && length > RequireNumber(schema.at("maxLength")).get<std::uint64_t>())
    throw Error("String argument is too long");
}

void CheckObject(const json& schema, const json& value, std::uint32_t depth) {
  if (!value.is_object()) throw Error("Expected object arguments");
  for (const auto& [name, member] : value.items()) {
    const json& properties = schema.at("properties");
    if (properties.is_object() && properties.contains(name)) {
      ValidateToolArguments(properties.at(name), member, depth + 1);
    } else if (schema.contains("additionalProperties") && schema.at("additionalProperties").is_object()) {
      ValidateToolArguments(schema.at("additionalProperties"), member, depth + 1);
    } else {
      throw Error("Unexpected tool argument; use only the supplied schema fields");
    }
  }
  if (!schema.contains("required")) return;
  for (const json& entry : schema.at("required")) {
    const auto& name = entry.get_ref<const std::string&>();
    if (!value.contains(name)) throw Error("Missing required tool argument: " + name);
  }
}

}  // namespace

void ValidateToolArguments(const json& schema, const json& value, std::uint32_t depth) {
  if (depth > kMaxArgumentDepth) throw Error("Tool arguments are too deeply nested");
  // value() refuses a schema that is not an object, which is the schema-access failure wanted.
  const std::string type = schema.value("type", std::string());
  if (type == "array") {
    if (!value.is_array()) throw Error("Expected array argument");
    for (const json& element : value) ValidateToolArguments(schema.at("items"), element, depth + 1);
  } else if (type == "number" || type == "integer") {
    CheckNumber(schema, value, type);
  } else if (type == "boolean") {
    if (!value.is_boolean()) throw Error("Expected boolean argument");
  } else if (type == "object") {
    CheckObject(schema, value, depth);
  } else if (type == "string") {
    CheckString(schema, value);
  } else {
    throw Error("Unsupported parameter type");
  }
  if (!schema.contains("enum")) return;
  // Iterating a JSON value visits an array's elements, an object's member values, a scalar
  // once and null never: exactly the list an enum of any shape stands for.
  for (const json& entry : schema.at("enum"))
    if (entry == value) return;
  throw Error("Unsupported argument value");
}

const json* FindCatalogueFunction(const json& catalogue, const std::string& name) {
  if (!catalogue.is_array()) return nullptr;
  for (const json& tool : catalogue) {
    const auto function = tool.find("function");
    if (function == tool.end() || !function->is_object()) continue;
    const auto tool_name = function->find("name");
    if (tool_name != function->end() && *tool_name == name) return &*function;
  }
  return nullptr;
}

json FindToolSchema(const json& catalogue, const std::string& name) {
  const json* function = FindCatalogueFunction(catalogue, name);
  return function ? function->value("parameters", json()) : json();
}

ToolAdmission AdmitToolCall(const json& call, const json& schema) {
  ToolAdmission admission;
  if (call.is_object()) {
    const auto function = call.find("function");
    if (function != call.end() && function->is_object())
      admission.raw_arguments = function->value("arguments", json());
  }
  try {
    const auto& text = call.at("function").at("arguments").get_ref<const std::string&>();
    admission.arguments = json::parse(text);
    if (!admission.arguments.is_object()) throw Error(kArgumentsNotObject);
    if (schema.is_null()) throw Error(kUnsupportedTool);
    ValidateToolArguments(schema, admission.arguments, 0);
  } catch (const Error& error) {
    admission.reason = error.what();
  } catch (const json::exception&) {
    admission.reason = kInvalidToolJson;
  }
  return admission;
}

}  // namespace parley
