/*
 * Maps filename extensions to type identifiers through a fixed table, and supplies the identifiers
 * for folders and plain data.
 */
#include "tq/platform/file_provider/content_type.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <utility>

namespace tq::platform::file_provider {

namespace {

constexpr std::string_view folder_identifier = "public.folder";
constexpr std::string_view data_identifier = "public.data";

// The file types the system declares, each conforming to public.data.
constexpr std::array<std::pair<std::string_view, std::string_view>, 22> declared_file_types{{
    {"pdf", "com.adobe.pdf"},
    {"txt", "public.plain-text"},
    {"csv", "public.comma-separated-values-text"},
    {"rtf", "public.rtf"},
    {"html", "public.html"},
    {"htm", "public.html"},
    {"json", "public.json"},
    {"xml", "public.xml"},
    {"jpg", "public.jpeg"},
    {"jpeg", "public.jpeg"},
    {"png", "public.png"},
    {"heic", "public.heic"},
    {"gif", "com.compuserve.gif"},
    {"tif", "public.tiff"},
    {"tiff", "public.tiff"},
    {"zip", "public.zip-archive"},
    {"doc", "com.microsoft.word.doc"},
    {"docx", "org.openxmlformats.wordprocessingml.document"},
    {"xls", "com.microsoft.excel.xls"},
    {"xlsx", "org.openxmlformats.spreadsheetml.sheet"},
    {"ppt", "com.microsoft.powerpoint.ppt"},
    {"pptx", "org.openxmlformats.presentationml.presentation"},
}};

std::string ascii_lowercase(std::string_view text) {
  std::string lowered(text);
  // The character is taken as unsigned because std::tolower is undefined for negative values,
  // which bytes outside ASCII would be where char is signed.
  std::ranges::transform(lowered, lowered.begin(),
                         [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return lowered;
}

}  // namespace

ContentType folder_content_type() { return {std::string(folder_identifier)}; }

ContentType data_content_type() { return {std::string(data_identifier)}; }

std::optional<ContentType> content_type_for_filename_extension(std::string_view extension,
                                                               const ContentType& supertype) {
  // The table's extensions are lower-case and have no dot, so "PDF" finds "pdf" while ".pdf" finds
  // nothing.
  const auto lowered = ascii_lowercase(extension);
  const auto declared = std::ranges::find(declared_file_types, std::string_view(lowered),
                                          &std::pair<std::string_view, std::string_view>::first);
  if (declared == declared_file_types.end()) return std::nullopt;
  ContentType type{std::string(declared->second)};
  // A declared type fits when the supertype is that very type or public.data, the parent of them
  // all. So "pdf" is found under com.adobe.pdf and public.data, but gives none under public.folder
  // or public.png, just as an undeclared extension does.
  if (supertype != type && supertype.identifier != data_identifier) return std::nullopt;
  return type;
}

}  // namespace tq::platform::file_provider
