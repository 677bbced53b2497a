#pragma once

// Uniform type identifiers, the stand-in for UniformTypeIdentifiers: the folder and data
// types, and the type the system gives a file-name extension.

#include <optional>
#include <string>
#include <string_view>

namespace tq::platform::file_provider {

struct ContentType {
  std::string identifier;

  friend bool operator==(const ContentType&, const ContentType&) = default;
};

// "public.folder"
ContentType folder_content_type();
// "public.data": any stream of bytes, the supertype of every file type.
ContentType data_content_type();

// The declared type of files whose name ends in "." + `extension` (ASCII letter case ignored)
// when it conforms to `supertype`; none for an extension the system does not know, an empty
// one, or a type that does not conform.
std::optional<ContentType> content_type_for_filename_extension(std::string_view extension,
                                                               const ContentType& supertype);

}  // namespace tq::platform::file_provider
