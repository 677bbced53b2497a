/*
 * Works out where uploads go from a flat list of folders, without sending any request. A path
 * template gets its year filled in, is split into segments, and is then matched against the list
 * to find the deepest existing folder and the names still to be created below it.
 */
#include "tq/api/folders/folder_plan.hpp"

#include <algorithm>
#include <ctime>

#include "tq/base/unicode_text.hpp"

namespace tq::api {

namespace {

constexpr std::string_view kYearPlaceholder = "{year}";

// The first folder in list order that `accepts`, or null.
template <class Accepts>
const FolderNode* first_folder(std::span<const FolderNode> folders, Accepts accepts) {
  auto found = std::find_if(folders.begin(), folders.end(), accepts);
  return found == folders.end() ? nullptr : &*found;
}

std::vector<std::string> copies(std::span<const std::string> segments) { return {segments.begin(), segments.end()}; }

}  // namespace

// Segments that are empty or blank after trimming are dropped, so "/Clients// 2025 /" gives
// "Clients" and "2025", and a path of slashes alone gives an empty list.
std::vector<std::string> split_segments(std::string_view path) {
  std::vector<std::string> segments;
  while (true) {
    const auto slash = path.find('/');
    auto segment = base::trim_white_space(path.substr(0, slash));
    if (!segment.empty()) segments.emplace_back(segment);
    if (slash == std::string_view::npos) return segments;
    path.remove_prefix(slash + 1);
  }
}

// Scanning goes on after each placeholder and never over the inserted digits. With 2025, "Tax
// {year}/{year}" becomes "Tax 2025/2025".
std::string substitute_year(std::string_view path_template, std::int32_t year) {
  const auto digits = std::to_string(year);
  std::string substituted;
  while (true) {
    const auto placeholder = path_template.find(kYearPlaceholder);
    substituted += path_template.substr(0, placeholder);
    if (placeholder == std::string_view::npos) return substituted;
    substituted += digits;
    path_template.remove_prefix(placeholder + kYearPlaceholder.size());
  }
}

// The year in the machine's local time zone, so around New Year it can differ from the UTC year.
std::int32_t current_convention_year() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  return local.tm_year + 1900;
}

// Prefers the folder flagged for client uploads, then the first one without a parent; none when
// the list has neither.
std::optional<std::string> pick_upload_folder(std::span<const FolderNode> folders) {
  if (auto* upload = first_folder(folders, [](const FolderNode& f) { return f.is_default_client_upload; })) {
    return upload->id;
  }
  if (auto* top = first_folder(folders, [](const FolderNode& f) { return !f.parent_id; })) return top->id;
  return std::nullopt;
}

// Names are compared in lower case, and among duplicates the first in list order wins, with no
// return to try another branch. For "Clients", "2025", "Invoices" with the first two present,
// matched ends at 2 and the plan holds the id of "2025" with "Invoices" missing.
ConventionPlan plan_convention(std::span<const FolderNode> folders, std::span<const std::string> segments) {
  if (segments.empty()) return {ConventionPlan::CreateTopLevel{}};
  const auto first = base::lower_case(segments.front());
  const FolderNode* current = first_folder(folders, [&](const FolderNode& f) {
    // The client upload folder is passed over even when its name matches, so a convention path
    // never starts inside it.
    return !f.parent_id && !f.is_default_client_upload && base::lower_case(f.name) == first;
  });
  if (current == nullptr) {
    return {ConventionPlan::CreateTopLevel{segments.front(), copies(segments.subspan(1))}};
  }
  std::size_t matched = 1;
  for (; matched < segments.size(); ++matched) {
    const auto wanted = base::lower_case(segments[matched]);
    const auto* child = first_folder(folders, [&](const FolderNode& f) {
      return f.parent_id == current->id && base::lower_case(f.name) == wanted;
    });
    if (child == nullptr) break;
    current = child;
  }
  return {ConventionPlan::Existing{current->id, copies(segments.subspan(matched))}};
}

}  // namespace tq::api
