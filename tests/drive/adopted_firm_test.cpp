// Reading the adopted firm: the record's format, the validation of its URLs, and the
// confirmation of hosts outside the fleet domain.

#include "zarvel/drive/adopted_firm.hpp"

#include <gtest/gtest.h>
#include <tq/testing/temp_folder.hpp>

#include <functional>

#include "support/firm_records.hpp"
#include "zarvel/drive/firm_row.hpp"

namespace zarvel::drive {
namespace {

using nlohmann::json;
using testing::bytes_of;
using testing::custom_firm_json;
using testing::fleet_firm_json;
using testing::ListedConfirmations;

// Hosts of a firm under this domain need no confirmation by the user's list; every other host
// does.
constexpr std::string_view fleet = "zarvel.app";

// Goes through serialised bytes, so the decoder's own parsing is tested along with its checks of
// the keys.
std::optional<FirmRow> decoded(const json& record) { return decode_firm_row(bytes_of(record.dump())); }

// value() throws when the record does not decode, so a table case that expects `false` cannot pass
// merely because its record was unreadable.
FirmRow row_of(const json& record) { return decoded(record).value(); }

TEST(FirmRow, RequiredKeysMustBeThereWithTheirTypes) {
  auto record = fleet_firm_json();
  // A key the decoder does not know must not make it refuse the record.
  record["extra"] = 1;
  const auto row = decoded(record);
  ASSERT_TRUE(row);
  EXPECT_EQ(row->display_name, "Acme CPA");
  EXPECT_EQ(row->adopted_at, 812345678.5);

  // Each key is tried both missing and null, since a decoder could easily treat the two
  // differently. customDomains is not in this list because it may be left out, as the end of the
  // test shows.
  for (const auto* key : {"slug", "displayName", "apiBaseUrl", "oidcIssuer", "hubUrl", "adoptedAt"}) {
    SCOPED_TRACE(key);
    auto missing = fleet_firm_json();
    missing.erase(key);
    EXPECT_FALSE(decoded(missing));
    auto null = fleet_firm_json();
    null[key] = nullptr;
    EXPECT_FALSE(decoded(null));
  }
  auto wrong_type = fleet_firm_json();
  wrong_type["adoptedAt"] = "yesterday";
  EXPECT_FALSE(decoded(wrong_type));
  EXPECT_FALSE(decode_firm_row(bytes_of("not json")));
  const auto nested = [](std::size_t arrays) {
    auto text = fleet_firm_json().dump();
    // Inserts the arrays right after the opening brace, giving {"extra":[[...]],"..." and so on.
    // The record's own object is one level too, so 127 arrays make a depth of 128, the last one
    // accepted, and 128 arrays make 129.
    return text.insert(1, R"("extra":)" + std::string(arrays, '[') + std::string(arrays, ']') + ",");
  };
  EXPECT_TRUE(decode_firm_row(bytes_of(nested(127)))) << "as deep as any JSON the core reads";
  EXPECT_FALSE(decode_firm_row(bytes_of(nested(128)))) << "nested deeper than any JSON the core reads";

  auto absent = fleet_firm_json();
  absent.erase("customDomains");
  auto null_list = fleet_firm_json();
  null_list["customDomains"] = nullptr;
  // A missing list and a null one both read as empty, but a list with an element of the wrong type
  // refuses the whole record.
  EXPECT_TRUE(decoded(absent)->custom_domains.empty());
  EXPECT_TRUE(decoded(null_list)->custom_domains.empty());
  auto bad_list = fleet_firm_json();
  bad_list["customDomains"] = {1};
  EXPECT_FALSE(decoded(bad_list));
}

TEST(ValidateFirmRow, TableOfRecords) {
  struct Case {
    std::string name;
    std::function<void(json&)> change;
    bool valid;
  };
  // Every case starts from a fresh valid fleet record and the first leaves it as it is, so a
  // refusal comes from the change the case makes.
  const Case cases[] = {
      {"fleet hosts", [](json&) {}, true},
      {"API path is not read", [](json& r) { r["apiBaseUrl"] = "https://acme-api.zarvel.app/any/path?x=1"; }, true},
      {"hub rest of exactly /", [](json& r) { r["hubUrl"] = "https://acme.zarvel.app/"; }, true},
      {"hub with a path", [](json& r) { r["hubUrl"] = "https://acme.zarvel.app/home"; }, false},
      {"issuer with a further /", [](json& r) { r["oidcIssuer"] = "https://acme-auth.zarvel.app/oidc/"; }, false},
      {"issuer in capitals", [](json& r) { r["oidcIssuer"] = "https://acme-auth.zarvel.app/OIDC"; }, false},
      {"issuer on the API host", [](json& r) { r["oidcIssuer"] = "https://acme-api.zarvel.app/oidc"; }, false},
      {"hub on the API host", [](json& r) { r["hubUrl"] = "https://acme-api.zarvel.app"; }, false},
      {"hub and issuer share a host", [](json& r) { r["hubUrl"] = "https://acme-auth.zarvel.app"; }, true},
      {"another firm's host", [](json& r) { r["hubUrl"] = "https://other.zarvel.app"; }, false},
      {"capitals in a host", [](json& r) { r["apiBaseUrl"] = "HTTPS://ACME-API.zarvel.app"; }, true},
      {"API refused", [](json& r) { r["apiBaseUrl"] = "https://acme-api.zarvel.app:8443"; }, false},
      {"fleet API with a custom issuer in C",
       [](json& r) {
         // An issuer outside the fleet domain is let in only through customDomains. The next case
         // has the same issuer without the list and is refused.
         r["oidcIssuer"] = "https://auth.acme-cpa.com/oidc";
         r["customDomains"] = {"auth.acme-cpa.com"};
       },
       true},
      {"fleet API with a custom issuer not in C", [](json& r) { r["oidcIssuer"] = "https://auth.acme-cpa.com/oidc"; },
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto record = fleet_firm_json();
    c.change(record);
    EXPECT_EQ(validate_firm_row(row_of(record), fleet), c.valid);
  }
}

TEST(ValidateFirmRow, CustomApiHostsNeedTheirIssuerUnderTheSameNonPublicDomain) {
  struct Case {
    std::string name;
    std::function<void(json&)> change;
    bool valid;
  };
  // These cases start from a record whose three hosts lie under acme-cpa.com, all of them listed
  // in customDomains.
  const Case cases[] = {
      {"same registrable domain", [](json&) {}, true},
      {"under a country's company label",
       [](json& r) {
         // co.uk is a public suffix, so the registrable domain is acme.co.uk, which all three
         // hosts share. Comparing just the last two labels would wrongly treat all of co.uk as one
         // owner.
         r["apiBaseUrl"] = "https://api.acme.co.uk";
         r["oidcIssuer"] = "https://auth.acme.co.uk/oidc";
         r["hubUrl"] = "https://hub.acme.co.uk";
         r["customDomains"] = {"api.acme.co.uk", "auth.acme.co.uk", "hub.acme.co.uk"};
       },
       true},
      {"directly under a province",
       [](json& r) {
         // on.ca is itself a public suffix, so api.on.ca and auth.on.ca are two separate
         // registrable domains. Ending in the same two labels is not enough.
         r["apiBaseUrl"] = "https://api.on.ca";
         r["oidcIssuer"] = "https://auth.on.ca/oidc";
         r["hubUrl"] = "https://hub.on.ca";
         r["customDomains"] = {"api.on.ca", "auth.on.ca", "hub.on.ca"};
       },
       false},
      {"different domains",
       [](json& r) {
         // Both hosts are in customDomains, so the refusal can come only from their differing
         // domains.
         r["oidcIssuer"] = "https://auth.other-cpa.com/oidc";
         r["customDomains"] = {"api.acme-cpa.com", "auth.other-cpa.com", "hub.acme-cpa.com"};
       },
       false},
      {"API host not among the custom domains", [](json& r) { r["customDomains"] = {"auth.acme-cpa.com", "hub.acme-cpa.com"}; },
       false},
      {"capitals drop a custom entry",
       [](json& r) { r["customDomains"] = {"API.acme-cpa.com", "auth.acme-cpa.com", "hub.acme-cpa.com"}; }, false},
      {"hub not permitted", [](json& r) { r["hubUrl"] = "https://elsewhere.example.com"; }, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto record = custom_firm_json();
    c.change(record);
    EXPECT_EQ(validate_firm_row(row_of(record), fleet), c.valid);
  }
}

// Each call of defaults() makes a new suite over the same two files in temp_, so a record stored
// through one suite is read back through another, by way of the files.
class LoadAdoptedFirmTest : public ::testing::Test {
 protected:
  tq::platform::DefaultsSuite defaults() const {
    return tq::platform::DefaultsSuite(temp_.file("prefs.json"), temp_.file("managed.json"));
  }
  tq::testing::TempFolder temp_;
};

TEST_F(LoadAdoptedFirmTest, AFleetFirmNeedsNoConfirmationAndLosesItsCustomDomains) {
  auto record = fleet_firm_json();
  record["customDomains"] = {"files.acme-cpa.com"};
  testing::store_firm(defaults(), record);
  // No list at all, which makes a custom firm fail to load in the next test. A fleet firm loads
  // all the same, because the list is not even asked for.
  ListedConfirmations confirmations(std::nullopt);

  const auto firm = load_adopted_firm(defaults(), fleet, confirmations);

  ASSERT_TRUE(firm);
  EXPECT_EQ(firm->slug, "acme");
  EXPECT_TRUE(firm->custom_domains.empty());
  EXPECT_TRUE(confirmations.asked_for.empty());
}

TEST_F(LoadAdoptedFirmTest, HostsOutsideTheFleetMustAllBeConfirmed) {
  auto record = custom_firm_json();
  // The capital letter shows that the confirmations are looked up with the slug exactly as stored,
  // not lowered first.
  record["slug"] = "Acme";
  // The hub host appears twice and the files host is used by none of the firm's URLs. The loaded
  // firm keeps the order and the repeat but loses the files host, which is not among the confirmed
  // ones.
  record["customDomains"] = {"hub.acme-cpa.com", "api.acme-cpa.com", "auth.acme-cpa.com", "hub.acme-cpa.com",
                             "files.acme-cpa.com"};
  testing::store_firm(defaults(), record);
  const std::vector<std::string> all{"api.acme-cpa.com", "auth.acme-cpa.com", "hub.acme-cpa.com"};

  ListedConfirmations confirmed(all);
  const auto firm = load_adopted_firm(defaults(), fleet, confirmed);
  ASSERT_TRUE(firm);
  EXPECT_EQ(confirmed.asked_for, std::vector<std::string>{"Acme"}) << "asked with the slug as stored";
  EXPECT_EQ(firm->custom_domains,
            (std::vector<std::string>{"hub.acme-cpa.com", "api.acme-cpa.com", "auth.acme-cpa.com", "hub.acme-cpa.com"}));

  // Two hosts out of three, an empty list and no list at all give the same result: no firm, not
  // one with just its confirmed hosts.
  ListedConfirmations one_missing(std::vector<std::string>{"api.acme-cpa.com", "auth.acme-cpa.com"});
  ListedConfirmations empty(std::vector<std::string>{});
  ListedConfirmations unreadable(std::nullopt);
  EXPECT_FALSE(load_adopted_firm(defaults(), fleet, one_missing));
  EXPECT_FALSE(load_adopted_firm(defaults(), fleet, empty));
  EXPECT_FALSE(load_adopted_firm(defaults(), fleet, unreadable));
}

TEST_F(LoadAdoptedFirmTest, NoRecordOrAnInvalidOneIsNoFirm) {
  // The three steps fail at different points: nothing is stored, then the bytes are not JSON, then
  // the record decodes but its hub URL has a path.
  ListedConfirmations confirmations(std::nullopt);
  EXPECT_FALSE(load_adopted_firm(defaults(), fleet, confirmations));
  defaults().set_object("zarvel.firm", bytes_of("{"));
  EXPECT_FALSE(load_adopted_firm(defaults(), fleet, confirmations));
  auto record = fleet_firm_json();
  record["hubUrl"] = "https://acme.zarvel.app/home";
  testing::store_firm(defaults(), record);
  EXPECT_FALSE(load_adopted_firm(defaults(), fleet, confirmations));
  // This call takes no confirmations, so it shows that the record itself is refused, not its
  // hosts.
  EXPECT_FALSE(stored_valid_firm(defaults(), fleet));
}

TEST(HostsNeedingConfirmation, TheHostsOutsideTheFleetInOrderWithRepeats) {
  auto record = custom_firm_json();
  // With the hub moved to the API host, the answer lists API, issuer and hub in that order and
  // names the API host twice: repeats are not folded.
  record["hubUrl"] = "https://api.acme-cpa.com";
  EXPECT_EQ(hosts_needing_confirmation(row_of(record), fleet),
            (std::vector<std::string>{"api.acme-cpa.com", "auth.acme-cpa.com", "api.acme-cpa.com"}));
  EXPECT_TRUE(hosts_needing_confirmation(row_of(fleet_firm_json()), fleet).empty());
}

}  // namespace
}  // namespace zarvel::drive
