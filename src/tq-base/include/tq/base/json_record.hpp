#pragma once

// Typed reading of JSON values into plain structs.
//
// A reply record declares its keys once, next to the struct, with a function found by
// argument-dependent lookup:
//
//   struct UploadStatus {
//     std::string upload_id;
//     std::optional<std::string> document_id;
//     std::vector<Part> parts;
//   };
//   inline auto json_fields(std::type_identity<UploadStatus>) {
//     using R = UploadStatus;
//     return base::JsonFields<R>()
//         .required("uploadId", &R::upload_id)
//         .optional("documentId", &R::document_id)
//         .defaulted("parts", &R::parts);
//   }
//
// and is then read with `read_json<UploadStatus>(value)` or `decode_json<UploadStatus>(text)`.
// `.alias("other")` after a key gives it a second name (see JsonFields::alias).
// Keys the record does not declare are ignored; a declared key holding another JSON type fails
// the whole read, nested records and lists included. A record given as a JSON array is read
// positionally: element i is the i-th declared key, elements left off count as absent keys,
// and an array longer than the declaration fails.
//
// Readable types: bool, the integer types (a JSON integer within the type's range), double
// (any JSON number), std::string, nlohmann::json (any value, null included), std::vector of a
// readable type, records with `json_fields`, and types that provide
// `std::expected<T, JsonError> read_json_value(const nlohmann::json&, std::type_identity<T>)`
// in their own namespace.

#include <concepts>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "tq/base/json_reader.hpp"

namespace tq::base {

// What a declared key accepts when it is absent or null:
//   required      absent fails; null is read as the member's type reads it (a failure except
//                 for nlohmann::json members)
//   optional      absent or null give none
//   nullable      absent fails; null gives none
//   defaulted     absent gives the default; null is read as for required
//   null_default  absent or null give the default
enum class JsonFieldRule { required, optional, nullable, defaulted, null_default };

template <class T>
std::expected<T, JsonError> read_json(const nlohmann::json& value);

namespace detail {

JsonError wrong_type(const nlohmann::json& value, std::string_view expected);
JsonError out_of_range(const nlohmann::json& value, std::string_view min, std::string_view max);
JsonError missing_value();
JsonError too_many_elements(std::size_t given, std::size_t declared);
JsonError given_under_both(std::string_view key, std::string_view alias);

template <class T>
struct IsVector : std::false_type {};
template <class T, class A>
struct IsVector<std::vector<T, A>> : std::true_type {};

template <class T>
concept HasJsonFields = requires {
  json_fields(std::type_identity<T>{});
};

template <class T>
concept HasJsonReader = requires(const nlohmann::json& value) {
  { read_json_value(value, std::type_identity<T>{}) } -> std::same_as<std::expected<T, JsonError>>;
};

template <class T>
inline constexpr bool kAlwaysFalse = false;

template <std::integral T>
std::expected<T, JsonError> read_integer(const nlohmann::json& value) {
  if (value.is_number_unsigned()) {
    if (auto number = value.get<std::uint64_t>(); std::in_range<T>(number)) {
      return static_cast<T>(number);
    }
  } else if (value.is_number_integer()) {
    if (auto number = value.get<std::int64_t>(); std::in_range<T>(number)) {
      return static_cast<T>(number);
    }
  } else {
    return std::unexpected(wrong_type(value, "an integer"));
  }
  return std::unexpected(out_of_range(value, std::to_string(std::numeric_limits<T>::min()),
                                      std::to_string(std::numeric_limits<T>::max())));
}

template <class Element>
std::expected<std::vector<Element>, JsonError> read_list(const nlohmann::json& value) {
  if (!value.is_array()) return std::unexpected(wrong_type(value, "an array"));
  std::vector<Element> list;
  list.reserve(value.size());
  for (std::size_t index = 0; index < value.size(); ++index) {
    auto element = read_json<Element>(value[index]);
    if (!element) return std::unexpected(std::move(element.error()).inside(index));
    list.push_back(std::move(*element));
  }
  return list;
}

}  // namespace detail

// One declared key of a record; `fallback` is the default of defaulted and null_default keys.
// `alias`, when not empty, is a second name of the same key.
template <class Record, class Member, JsonFieldRule Rule>
struct JsonField {
  std::string_view key;
  Member Record::*member;
  Member fallback;
  std::string_view alias{};

  // Reads `value` into the record; a null pointer stands for an absent key. The error's path
  // is relative to the value.
  std::expected<void, JsonError> read_into(Record& record, const nlohmann::json* value) const {
    using enum JsonFieldRule;
    auto& target = record.*member;
    const bool absent = value == nullptr;
    const bool null = !absent && value->is_null();
    if ((Rule == required || Rule == nullable) && absent) {
      return std::unexpected(detail::missing_value());
    }
    if constexpr (Rule == optional || Rule == nullable) {
      if (absent || null) {
        target.reset();
        return {};
      }
      return assign(target, read_json<typename Member::value_type>(*value));
    } else {
      if ((Rule == defaulted && absent) || (Rule == null_default && (absent || null))) {
        target = fallback;
        return {};
      }
      return assign(target, read_json<Member>(*value));
    }
  }

 private:
  template <class Target, class Value>
  static std::expected<void, JsonError> assign(Target& target,
                                               std::expected<Value, JsonError> read) {
    if (!read) return std::unexpected(std::move(read.error()));
    target = std::move(*read);
    return {};
  }
};

// The declared keys of one record, in declared order; built by chaining, one call per key.
template <class Record, class... Fields>
class JsonFields {
 public:
  JsonFields() = default;

  template <class Member>
  auto required(std::string_view key, Member Record::*member) const {
    return with(JsonField<Record, Member, JsonFieldRule::required>{key, member, {}});
  }
  template <class Value>
  auto optional(std::string_view key, std::optional<Value> Record::*member) const {
    return with(JsonField<Record, std::optional<Value>, JsonFieldRule::optional>{key, member, {}});
  }
  template <class Value>
  auto nullable(std::string_view key, std::optional<Value> Record::*member) const {
    return with(JsonField<Record, std::optional<Value>, JsonFieldRule::nullable>{key, member, {}});
  }
  template <class Member>
  auto defaulted(std::string_view key, Member Record::*member,
                 std::type_identity_t<Member> fallback = {}) const {
    return with(
        JsonField<Record, Member, JsonFieldRule::defaulted>{key, member, std::move(fallback)});
  }
  template <class Member>
  auto null_default(std::string_view key, Member Record::*member,
                    std::type_identity_t<Member> fallback = {}) const {
    return with(
        JsonField<Record, Member, JsonFieldRule::null_default>{key, member, std::move(fallback)});
  }

  // Gives the key declared last a second name, for a key a service has renamed: its value is
  // read under either name, and an object carrying both fails as a key given twice would.
  auto alias(std::string_view other_name) const {
    static_assert(sizeof...(Fields) > 0, "alias follows the key it names");
    auto fields = fields_;
    std::get<sizeof...(Fields) - 1>(fields).alias = other_name;
    return JsonFields(std::move(fields));
  }

  std::expected<Record, JsonError> read(const nlohmann::json& value) const {
    Record record{};
    std::expected<void, JsonError> outcome;
    if (value.is_object()) {
      outcome = read_object(value, record);
    } else if (value.is_array()) {
      outcome = read_positions(value, record);
    } else {
      return std::unexpected(detail::wrong_type(value, "an object"));
    }
    if (!outcome) return std::unexpected(std::move(outcome.error()));
    return record;
  }

 private:
  template <class, class...>
  friend class JsonFields;

  explicit JsonFields(std::tuple<Fields...> fields) : fields_(std::move(fields)) {}

  template <class Field>
  auto with(Field field) const {
    return JsonFields<Record, Fields..., Field>(
        std::tuple_cat(fields_, std::tuple<Field>(std::move(field))));
  }

  std::expected<void, JsonError> read_object(const nlohmann::json& object, Record& record) const {
    return for_each_field([&](const auto& field, std::size_t) -> std::expected<void, JsonError> {
      auto found = object.find(field.key);
      std::string_view name = field.key;
      if (!field.alias.empty()) {
        if (auto aliased = object.find(field.alias); aliased != object.end()) {
          if (found != object.end()) {
            return std::unexpected(detail::given_under_both(field.key, field.alias));
          }
          found = aliased;
          name = field.alias;
        }
      }
      auto read = field.read_into(record, found == object.end() ? nullptr : &*found);
      if (!read) return std::unexpected(std::move(read.error()).inside(name));
      return {};
    });
  }

  std::expected<void, JsonError> read_positions(const nlohmann::json& array, Record& record) const {
    if (array.size() > sizeof...(Fields)) {
      return std::unexpected(detail::too_many_elements(array.size(), sizeof...(Fields)));
    }
    return for_each_field(
        [&](const auto& field, std::size_t index) -> std::expected<void, JsonError> {
          auto read = field.read_into(record, index < array.size() ? &array[index] : nullptr);
          if (!read) return std::unexpected(std::move(read.error()).inside(index));
          return {};
        });
  }

  // Calls `visit(field, index)` for each field in declared order until one fails.
  template <class Visit>
  std::expected<void, JsonError> for_each_field(Visit visit) const {
    return [&]<std::size_t... Index>(std::index_sequence<Index...>) {
      std::expected<void, JsonError> outcome;
      static_cast<void>(((outcome = visit(std::get<Index>(fields_), Index)) && ...));
      return outcome;
    }
    (std::index_sequence_for<Fields...>{});
  }

  std::tuple<Fields...> fields_;
};

template <class T>
std::expected<T, JsonError> read_json(const nlohmann::json& value) {
  if constexpr (std::same_as<T, nlohmann::json>) {
    return value;
  } else if constexpr (std::same_as<T, bool>) {
    if (!value.is_boolean()) return std::unexpected(detail::wrong_type(value, "a boolean"));
    return value.get<bool>();
  } else if constexpr (std::integral<T>) {
    return detail::read_integer<T>(value);
  } else if constexpr (std::same_as<T, double>) {
    if (!value.is_number()) return std::unexpected(detail::wrong_type(value, "a number"));
    return value.get<double>();
  } else if constexpr (std::same_as<T, std::string>) {
    if (!value.is_string()) return std::unexpected(detail::wrong_type(value, "a string"));
    return value.get_ref<const std::string&>();
  } else if constexpr (detail::IsVector<T>::value) {
    return detail::read_list<typename T::value_type>(value);
  } else if constexpr (detail::HasJsonFields<T>) {
    static const auto fields = json_fields(std::type_identity<T>{});
    return fields.read(value);
  } else if constexpr (detail::HasJsonReader<T>) {
    return read_json_value(value, std::type_identity<T>{});
  } else {
    static_assert(detail::kAlwaysFalse<T>,
                  "no JSON reader for this type: declare json_fields or read_json_value");
  }
}

// A record whose objects the service is known to fill with repeated keys declares where, with
// `JsonLeniency json_leniency(std::type_identity<T>)` in its own namespace.
template <class T>
concept DeclaresJsonLeniency = requires {
  { json_leniency(std::type_identity<T>{}) } -> std::convertible_to<JsonLeniency>;
};

// Parses `text` strictly (see parse_json), but for the leniency T declares, and reads the value
// as a T.
template <class T>
std::expected<T, JsonError> decode_json(std::string_view text) {
  JsonLeniency leniency;
  if constexpr (DeclaresJsonLeniency<T>) leniency = json_leniency(std::type_identity<T>{});
  auto value = parse_json(text, leniency);
  if (!value) return std::unexpected(std::move(value.error()));
  return read_json<T>(*value);
}

}  // namespace tq::base
