// The upload panel's lookup replies as the core reads them, and the rules that keep, drop and
// convert their rows.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tq/api/panel/panel_lookups_json.hpp"
#include "tq/api/row_object.hpp"
#include "tq/base/json_writer.hpp"

namespace tq::api::panel {
namespace {

using nlohmann::json;

// One reply that must not decode; the name only labels the failure message.
struct Refused {
  std::string name;
  std::string reply;
};

// Record appears in no parameter, so callers have to name it. The check asks only that decoding
// fails, not with which error, so each reply should hold a single fault.
template <class Record>
void expect_refused(const std::vector<Refused>& cases) {
  for (const auto& c : cases) {
    EXPECT_FALSE(base::decode_json<Record>(c.reply)) << c.name << ": " << c.reply;
  }
}

// Returns a value, so it cannot use the ASSERT macros, which need a void function. On a failed
// decode it records the failure and hands back a default Record, letting the caller's later checks
// run without touching a missing value.
template <class Record>
Record decoded(std::string_view reply) {
  auto read = base::decode_json<Record>(reply);
  EXPECT_TRUE(read) << reply << ": " << read.error().to_string();
  return read ? std::move(*read) : Record{};
}

// A missing list key reads as an empty list, while an explicit null in the same place fails the
// whole reply. The four record types have to agree on this.
TEST(PanelLookups, AnEmptyObjectIsAnEmptyListButANullListOrAnEmptyBodyFailsTheReply) {
  EXPECT_TRUE(decoded<ServiceOptions>("{}").services.empty());
  EXPECT_TRUE(decoded<AccountInvoices>("{}").invoices.empty());
  EXPECT_TRUE(decoded<Profile>("{}").contacts.empty());
  EXPECT_TRUE(decoded<ListRows>("{}").rows.empty());
  expect_refused<ServiceOptions>({{"null", R"({"services":null})"}, {"empty body", ""}});
  expect_refused<AccountInvoices>({{"null", R"({"invoices":null})"}, {"empty body", ""}});
  expect_refused<Profile>({{"null", R"({"contacts":null})"}, {"empty body", ""}});
  expect_refused<ListRows>({{"null", R"({"rows":null})"}, {"empty body", ""}});
}

TEST(PanelLookups, AServiceReadsItsRateAsGivenOrAsNone) {
  // The adjacent raw literals join into one JSON text. The unknown key "extra" is ignored, and a
  // null rate reads the same as an absent one, as s2 and s3 show.
  const auto services = decoded<ServiceOptions>(
      R"({"services":[{"id":"s1","name":"Audit","rateType":"hourly","rateCents":15000,"extra":[1]},)"
      R"({"id":"s2","name":"Payroll","rateType":null,"rateCents":null},{"id":"s3","name":"Books"}]})");
  EXPECT_EQ(services.services,
            (std::vector<ServiceOption>{{"s1", "Audit", "hourly", 15000}, {"s2", "Payroll", "", std::nullopt},
                                        {"s3", "Books", "", std::nullopt}}));
  // One bad row fails the whole reply instead of being skipped. 9223372036854775808 is 2^63, one
  // more than a signed 64-bit integer can hold. A repeated key is refused inside a row and at the
  // top level alike.
  expect_refused<ServiceOptions>({
      {"no name", R"({"services":[{"id":"s1"}]})"},
      {"null id", R"({"services":[{"id":null,"name":"A"}]})"},
      {"rate as text", R"({"services":[{"id":"s1","name":"A","rateCents":"100"}]})"},
      {"rate with a fraction", R"({"services":[{"id":"s1","name":"A","rateCents":1.5}]})"},
      {"rate past 64 bits", R"({"services":[{"id":"s1","name":"A","rateCents":9223372036854775808}]})"},
      {"key given twice", R"({"services":[{"id":"s1","name":"A","name":"B"}]})"},
      {"list given twice", R"({"services":[],"services":[]})"},
  });
}

TEST(PanelLookups, OnlyInvoicesWithABalanceDueAreKept) {
  // Decoding accepts all six rows; the balance rule is applied afterwards by unpaid. Of the
  // balances 1, 0, -5, null, absent and 2^63 - 1, just the first and last are above zero, so i1
  // and i6 remain.
  const auto invoices = decoded<AccountInvoices>(
      R"({"invoices":[{"id":"i1","number":7,"balanceDueCents":1,"overdue":true},{"id":"i2","balanceDueCents":0},)"
      R"({"id":"i3","balanceDueCents":-5},{"id":"i4","balanceDueCents":null},{"id":"i5"},)"
      R"({"id":"i6","number":null,"balanceDueCents":9223372036854775807,"overdue":null}]})");
  EXPECT_EQ(unpaid(invoices.invoices),
            (std::vector<InvoiceOption>{{"i1", 7, 1, true}, {"i6", std::nullopt, 9223372036854775807, false}}));
  // A balance of 1.0 is refused although its value is whole, because JSON text with a decimal
  // point parses as a floating-point number. These are decoding failures, so they take the good
  // rows of the reply down with them.
  expect_refused<AccountInvoices>({
      {"number as text", R"({"invoices":[{"id":"i1","number":"7"}]})"},
      {"balance with a fraction", R"({"invoices":[{"id":"i1","balanceDueCents":1.0}]})"},
      {"overdue as text", R"({"invoices":[{"id":"i1","overdue":"yes"}]})"},
      {"no id", R"({"invoices":[{"balanceDueCents":5}]})"},
  });
}

TEST(PanelLookups, AContactMaySignWhenAnyOfItsAddressesMay) {
  // c1 has one address that may not sign and one that may, which is enough. For c4 a null flag and
  // an address without a flag both count as no. Null or absent names and priorities become an
  // empty text and 0.
  const auto profile = decoded<Profile>(
      R"({"id":"acc","name":"Smith","contacts":[)"
      R"({"id":"c1","displayName":"Ann","signerPriority":2,)"
      R"("emails":[{"address":"a@x","signatoryEnabled":false},{"address":"b@x","signatoryEnabled":true}]},)"
      R"({"id":"c2","displayName":null,"emails":null,"signerPriority":null},)"
      R"({"id":"c3","displayName":"Bo","emails":[],"signerPriority":9},)"
      R"({"id":"c4","emails":[{"signatoryEnabled":null},{}]}]})");
  // The priorities run 2, 0, 9, 0, so sorting in either direction would move a row and fail this
  // comparison.
  EXPECT_EQ(signer_candidates(profile.contacts),
            (std::vector<SignerCandidate>{{"c1", "Ann", 2, true}, {"c2", "", 0, false}, {"c3", "Bo", 9, false},
                                          {"c4", "", 0, false}}))
      << "in the service's order, not by priority";
  expect_refused<Profile>({
      {"no id", R"({"contacts":[{"displayName":"Ann"}]})"},
      {"priority as text", R"({"contacts":[{"id":"c1","signerPriority":"1"}]})"},
      {"address entry as text", R"({"contacts":[{"id":"c1","emails":["a@x"]}]})"},
  });
}

// Unlike the typed lists above, these rows may be of any JSON kind: the number, text, null and
// array entries survive decoding and job_options drops what it cannot use. The numeric id 17 is
// not converted to text, so its row goes too. A stageName of 5 costs j3 its stage but not its
// place.
TEST(PanelLookups, JobRowsWithoutATextIdAreDroppedAndUnnamedJobsAreCalledJob) {
  const auto rows = decoded<ListRows>(
      R"({"rows":[{"id":"j1"},{"id":"","name":"Empty id"},{"id":17,"name":"Numbered"},"j4",null,)"
      R"({"id":"j2","name":"Year end","stageName":"Review"},{"id":"j3","name":"","stageName":5},)"
      R"({"name":"No id"},["j5","Array"]]})");
  EXPECT_EQ(job_options(rows.rows), (std::vector<JobOption>{{"j1", "Job", ""}, {"j2", "Year end", "Review"},
                                                            {"j3", "Job", ""}}));
}

// A number, a null, an object and a missing key give the same answer, so callers cannot tell a
// wrong type from an absent value.
TEST(PanelLookups, StrAtAnswersOnlyANonEmptyTextOfAnObject) {
  const auto row = json::parse(R"({"a":"x","b":"","c":3,"d":null,"e":{"f":"g"}})");
  EXPECT_EQ(str_at(row, "a"), "x");
  for (const auto* key : {"b", "c", "d", "e", "missing"}) EXPECT_EQ(str_at(row, key), "") << key;
  // A row that is no object must give an empty text too; indexing such a value by key with
  // nlohmann's operator[] would throw.
  EXPECT_EQ(str_at(json("a"), "a"), "");
  EXPECT_EQ(str_at(json::array({"a"}), "a"), "");
}

// The id is copied as given: the leading space, the slash and the question mark stay, with no
// trimming or URL escaping. The comparison is on exact text, so key order counts: filters, limit,
// tableKey outside and key, op, values inside.
TEST(PanelLookups, TheJobsBodyNamesOneClientUnchangedInByteOrder) {
  EXPECT_EQ(base::to_compact_json(jobs_list_body(" acc/1?")),
            R"({"filters":[{"key":"account","op":"any_of","values":[" acc/1?"]}],"limit":50,"tableKey":"wf.jobs"})");
  EXPECT_EQ(base::to_compact_json(jobs_list_body("")),
            R"({"filters":[{"key":"account","op":"any_of","values":[""]}],"limit":50,"tableKey":"wf.jobs"})");
}

}  // namespace
}  // namespace tq::api::panel
