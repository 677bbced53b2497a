/*
 * Turns lookups, stores and deletions into blocking libsecret calls and their results into
 * std::expected. Each of them builds a fresh attribute table from the key, passes it with the
 * shared schema, and keeps GLib errors and secret values in owning pointers, so that each return
 * path frees them. The caller's thread waits for the service throughout.
 */
#include "keychain_secret_service.hpp"

#include <deque>

namespace tq::platform {
namespace {

const SecretSchema* item_schema() {
  static const SecretSchema schema = [] {
    // Zeroed first, because libsecret finds the end of the attribute list at the first entry
    // without a name.
    SecretSchema value{};
    value.name = "tq.keychain.GenericPassword";
    // With this flag the schema name takes part in matching, so items of other schemas are not
    // found.
    value.flags = SECRET_SCHEMA_NONE;
    value.attributes[0] = {"keychain", SECRET_SCHEMA_ATTRIBUTE_STRING};
    value.attributes[1] = {"service", SECRET_SCHEMA_ATTRIBUTE_STRING};
    value.attributes[2] = {"account", SECRET_SCHEMA_ATTRIBUTE_STRING};
    value.attributes[3] = {"access-group", SECRET_SCHEMA_ATTRIBUTE_STRING};
    return value;
  }();
  return &schema;
}

struct ErrorDeleter {
  void operator()(GError* error) const { g_error_free(error); }
};
using ErrorPtr = std::unique_ptr<GError, ErrorDeleter>;

struct HashTableDeleter {
  void operator()(GHashTable* table) const { g_hash_table_unref(table); }
};
using HashTablePtr = std::unique_ptr<GHashTable, HashTableDeleter>;

struct ValueDeleter {
  void operator()(SecretValue* value) const { secret_value_unref(value); }
};
using ValuePtr = std::unique_ptr<SecretValue, ValueDeleter>;

// The attributes as the Secret Service calls take them; the values are copies owned here.
class Attributes {
 public:
  // The table gets no free functions: names are literals, and the values belong to texts_. table_
  // is declared after texts_ and so destroyed first.
  explicit Attributes(const SecretItemKey& key) : table_(g_hash_table_new(g_str_hash, g_str_equal)) {
    add("keychain", key.keychain == KeychainKind::data_protection ? "data-protection" : "login");
    add("service", key.service);
    add("account", key.account);
    // Without a group the attribute is left out, and a search then matches on the other three.
    if (key.access_group) add("access-group", *key.access_group);
  }
  GHashTable* get() const { return table_.get(); }

 private:
  void add(const char* name, std::string_view value) {
    // Copied because a string_view need not end in a zero byte, which GLib's string functions rely
    // on.
    texts_.emplace_back(value);
    g_hash_table_insert(table_.get(), const_cast<char*>(name), texts_.back().data());
  }

  std::deque<std::string> texts_;  // a deque: growing it moves no value the table points to
  HashTablePtr table_;
};

// A label for people, in the form "service (account, group)"; searches go by the attributes, not
// by it.
std::string label_of(const SecretItemKey& key) {
  std::string label(key.service);
  label += " (";
  label += key.account;
  if (key.access_group) {
    label += ", ";
    label += *key.access_group;
  }
  label += ")";
  return label;
}

std::string describe(const char* doing, const ErrorPtr& error) {
  return std::string("Secret Service ") + doing + ": " + (error ? error->message : "unknown failure");
}

}  // namespace

std::expected<std::shared_ptr<SecretServiceConnection>, std::string> SecretServiceConnection::open() {
  GError* raw_error = nullptr;
  SecretService* service = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &raw_error);
  ErrorPtr error(raw_error);
  if (service == nullptr) return std::unexpected(describe("unreachable", error));
  // The constructor is private, out of make_shared's reach; the connection takes over the
  // reference in `service`.
  return std::shared_ptr<SecretServiceConnection>(new SecretServiceConnection(service));
}

SecretServiceConnection::~SecretServiceConnection() { g_object_unref(service_); }

std::expected<std::optional<std::vector<std::uint8_t>>, std::string> SecretServiceConnection::lookup(
    const SecretItemKey& key) const {
  const Attributes attributes(key);
  GError* raw_error = nullptr;
  ValuePtr value(secret_service_lookup_sync(service_, item_schema(), attributes.get(), nullptr, &raw_error));
  ErrorPtr error(raw_error);
  // A null value means either a failure or no match, so the error has to be tested first.
  if (error) return std::unexpected(describe("lookup failed", error));
  if (!value) return std::nullopt;
  gsize length = 0;
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(secret_value_get(value.get(), &length));
  // Copied out, since the bytes belong to `value` and go with it at return.
  return std::vector<std::uint8_t>(bytes, bytes + length);
}

std::expected<void, std::string> SecretServiceConnection::store(const SecretItemKey& key,
                                                                std::span<const std::uint8_t> secret,
                                                                const char* content_type) const {
  const Attributes attributes(key);
  // The explicit length lets a secret contain zero bytes.
  const ValuePtr value(secret_value_new(reinterpret_cast<const gchar*>(secret.data()),
                                        static_cast<gssize>(secret.size()), content_type));
  GError* raw_error = nullptr;
  const gboolean stored = secret_service_store_sync(service_, item_schema(), attributes.get(), nullptr,
                                                    label_of(key).c_str(), value.get(), nullptr, &raw_error);
  ErrorPtr error(raw_error);
  if (!stored) return std::unexpected(describe("store failed", error));
  return {};
}

std::expected<bool, std::string> SecretServiceConnection::clear(const SecretItemKey& key) const {
  const Attributes attributes(key);
  GError* raw_error = nullptr;
  const gboolean cleared = secret_service_clear_sync(service_, item_schema(), attributes.get(), nullptr, &raw_error);
  ErrorPtr error(raw_error);
  // FALSE covers both a failure and no match; only the error tells them apart.
  if (error) return std::unexpected(describe("delete failed", error));
  return cleared != FALSE;
}

}  // namespace tq::platform
