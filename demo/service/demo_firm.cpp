/*
 * Fills a fake service with a fixed set of clients, folders and documents, and lets the demo
 * change and inspect it from the service's side. The constructor joins the upload side to the
 * drive, then adds everything through two helpers that build the drive's items. Items refer to
 * their parent by id, and a missing parent means the client's top level; path lookups rely on that
 * same convention. Nothing is cached here: the summary and the lookups ask the drive each time, so
 * they reflect what it holds at that moment.
 */
#include "demo_firm.hpp"

#include <algorithm>

#include <tq/base/sha256.hpp>

namespace zarvel::demo {

namespace {

constexpr const char* kWelcomeLetter =
    "Dear Ms Chen,\n"
    "\n"
    "Welcome to Acme CPA. Your documents for this year are in this folder;\n"
    "anything you add here reaches us at once.\n"
    "\n"
    "Kind regards,\n"
    "Pat Example\n";

}  // namespace

DemoFirm::DemoFirm(tq::testing::FakeFirm& firm, const std::string& api_prefix)
    : documents_(firm, api_prefix), drive_(firm, api_prefix) {
  drive_.serve_uploads_of(documents_);
  documents_.settle_on_complete(true);

  drive_.add_client({.id = "baker", .name = "Baker Family Trust"});
  add_folder("baker-tax", "baker", "Tax");
  // The last argument is the parent's id, not its name, which is why "Tax" and "tax" can stand
  // side by side below without being confused.
  add_folder("baker-tax-2025", "baker", "2025", "baker-tax");
  add_document("baker-1040", "baker", "baker-tax-2025", "Form 1040.txt", "Form 1040, tax year 2025: draft\n");
  add_document("baker-w2", "baker", "baker-tax-2025", "W-2 Acme Corp.txt", "Wages: 84,000.00\n");
  // The trailing true makes this the one read-only document of the set.
  add_document("baker-return-2024", "baker", "baker-tax", "Signed return 2024.txt", "Filed 2025-04-11\n", true);
  // Another folder whose name differs only in letter case: the service allows it.
  add_folder("baker-tax-lower", "baker", "tax");
  add_document("baker-notes", "baker", "baker-tax-lower", "notes.txt", "Ask about the 529 plan.\n");
  add_folder("baker-billing", "baker", "Billing");
  add_document("baker-invoice-upper", "baker", "baker-billing", "Invoice.pdf", "Invoice 2025-001: 1,200.00\n");
  add_document("baker-invoice-lower", "baker", "baker-billing", "invoice.pdf", "Invoice 2025-002: 350.00\n");

  drive_.add_client({.id = "chen", .name = "Chen Consulting"});
  add_folder("chen-letters", "chen", "Correspondence");
  add_document("chen-welcome", "chen", "chen-letters", "Welcome letter.txt", kWelcomeLetter);
  add_folder("chen-payroll", "chen", "Payroll");
  add_document("chen-q1", "chen", "chen-payroll", "Q1: summary.txt", "Q1 payroll: 3 employees\n");
  // The slash is part of a single name and makes no folder: the parent is still the payroll
  // folder.
  add_document("chen-q2-q3", "chen", "chen-payroll", "Q2/Q3 plan.txt", "Hire a bookkeeper in Q3.\n");

  drive_.add_client({.id = "diaz", .name = "Diaz & Ortega LLP"});
  add_folder("diaz-engagement", "diaz", "Engagement");
  add_document("diaz-letter", "diaz", "diaz-engagement", "Engagement letter.txt", "Engagement for 2026.\n");
}

std::string DemoFirm::summary() const {
  std::size_t folders = 0;
  std::size_t documents = 0;
  const auto clients = drive_.clients();
  for (const auto& client : clients) {
    for (const auto& item : drive_.items_of(client.id)) (item.is_folder ? folders : documents) += 1;
  }
  return std::to_string(clients.size()) + " clients, " + std::to_string(folders) + " folders, " +
         std::to_string(documents) + " documents";
}

// The counter keeps ids and names distinct: the first call adds "Signed engagement letter.txt" as
// diaz-signed-1, the second "Signed engagement letter 2.txt" as diaz-signed-2. The returned path
// spells out the client and folder names given in the constructor, so they must change together.
std::string DemoFirm::add_document_on_the_service() {
  changes_ += 1;
  const std::string number = std::to_string(changes_);
  const std::string name = changes_ == 1 ? "Signed engagement letter.txt" : "Signed engagement letter " + number + ".txt";
  add_document("diaz-signed-" + number, "diaz", "diaz-engagement", name, "Signed by both partners.\n");
  return "Diaz & Ortega LLP/Engagement/" + name;
}

// Walks down one folder per path part. "Baker Family Trust/Tax/2025" finds the client, then "Tax"
// at the top level, then "2025" inside it. A path without a slash gives none, while an existing
// folder without documents gives an empty list.
std::optional<std::vector<std::string>> DemoFirm::documents_in(std::string_view path) const {
  const auto slash = path.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  const auto clients = drive_.clients();
  const auto client = std::ranges::find(clients, path.substr(0, slash), &tq::testing::FakeDriveClient::name);
  if (client == clients.end()) return std::nullopt;
  const auto items = drive_.items_of(client->id);
  std::optional<std::string> folder;  // none: the client's top level
  for (auto rest = path.substr(slash + 1); !rest.empty();) {
    const auto name = rest.substr(0, rest.find('/'));
    // Drops the name and the slash after it. The last part has no slash, so the minimum stops at
    // the end: for "2025" it removes 4 characters, not 5.
    rest.remove_prefix(std::min(rest.size(), name.size() + 1));
    // Names are compared exactly, letter case included. On the first turn folder is empty and so
    // matches items that have no parent.
    const auto found = std::ranges::find_if(
        items, [&](const auto& item) { return item.is_folder && item.parent_id == folder && item.name == name; });
    if (found == items.end()) return std::nullopt;
    folder = found->id;
  }
  std::vector<std::string> names;
  for (const auto& item : items) {
    if (!item.is_folder && item.parent_id == folder) names.push_back(item.name);
  }
  // Gives a stable order by character value, so "Invoice.pdf" comes before "invoice.pdf".
  std::ranges::sort(names);
  return names;
}

void DemoFirm::add_document(const std::string& id, const std::string& client, const std::string& folder,
                            const std::string& name, const std::string& contents, bool read_only) {
  // The bytes are set before the item is added, so the item is not listed without its content.
  // Size and digest are computed from the same string and so agree with it.
  drive_.set_content(id, contents);
  drive_.add_item({.id = id,
                   .account_id = client,
                   .parent_id = folder,
                   .is_folder = false,
                   .name = name,
                   .size = static_cast<std::int64_t>(contents.size()),
                   .sha256 = tq::base::sha256_hex(contents),
                   .read_only = read_only});
}

void DemoFirm::add_folder(const std::string& id, const std::string& client, const std::string& name,
                          const std::string& parent) {
  drive_.add_item({.id = id,
                   .account_id = client,
                   .parent_id = parent.empty() ? std::nullopt : std::optional(parent),
                   .is_folder = true,
                   .name = name});
}

}  // namespace zarvel::demo
