#include "ToolDiagnostics.h"

#include "Protocol.h"

namespace parley {

using nlohmann::json;

namespace {

// Only a plain identifier is shown: any other name could itself carry data the model put there.
bool IsSafeName(const std::string& name) {
  if (name.empty() || name.size() > kMaxShownNameBytes) return false;
  for (const char c : name) {
    const bool letter = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
    if (!letter && !(c >= '0' && c <= '9') && c != '_') return false;
  }
  return true;
}

std::string ValueTypeName(const json& value) {
  if (value.is_number_unsigned()) return "unsigned_integer";
  if (value.is_number_integer()) return "signed_integer";
  return value.type_name();
}

json FieldEntry(const std::string& name, const json& value, const json& properties) {
  json entry = {{"name", IsSafeName(name) ? name : std::string(kRedactedFieldName)},
                {"name_bytes", name.size()},
                {"type", ValueTypeName(value)}};
  const bool allowed = properties.is_object() && properties.contains(name);
  entry["allowed"] = allowed;
  if (value.is_string()) entry["bytes"] = value.get_ref<const std::string&>().size();
  // A property schema without "type" gives null: the record says what was sent, nothing more.
  if (allowed) entry["expected_type"] = properties.at(name).value("type", json());
  return entry;
}

}  // namespace

std::string BuildToolCallDiagnostic(const json& raw_arguments, const json& arguments, const json& schema,
                                    std::int32_t model_turn, bool native, bool accepted) {
  json record = {{"stage", "core_schema"},
                 {"model_turn", model_turn},
                 {"transport", native ? "native" : "dsml"},
                 {"accepted", accepted},
                 {"sent_schema", schema},
                 {"encoding_type", raw_arguments.type_name()},
                 {"argument_type", arguments.type_name()},
                 {"fields", json::array()},
                 {"missing", json::array()}};
  if (raw_arguments.is_string()) record["argument_bytes"] = raw_arguments.get_ref<const std::string&>().size();
  static const json kNoProperties = json::object();
  const json& properties =
      schema.is_object() && schema.contains("properties") ? schema.at("properties") : kNoProperties;
  if (arguments.is_object()) {
    record["field_count"] = arguments.size();
    record["fields_truncated"] = arguments.size() > kMaxDiagnosticFields;
    json& fields = record["fields"];
    for (const auto& [name, value] : arguments.items()) {
      if (fields.size() == kMaxDiagnosticFields) break;
      fields.push_back(FieldEntry(name, value, properties));
    }
  }
  if (schema.is_object() && schema.contains("required")) {
    json& missing = record["missing"];
    for (const json& entry : schema.at("required")) {
      if (!arguments.is_object() || !arguments.contains(entry.get_ref<const std::string&>()))
        missing.push_back(entry);
    }
  }
  return WriteCompactJson(record);
}

}  // namespace parley
