#pragma once

// Names of shared files in the spool: the file's own name with a random tag before its
// extension, so that two shares of files with the same name never collide.

#include <string>
#include <string_view>

namespace zarvel::handoff {

// A fresh tag: 8 characters from 0-9 and a-f.
std::string unique_tag();

// `name` (a path is reduced to its last component) as base + " " + `unique` + "." + extension,
// without the dot when there is no extension; an empty base becomes "Shared". A name too long
// for the file system with the tag and the ".part" suffix is cut on a character boundary,
// first its base and, when the extension alone would not leave the base half the room, the
// extension too.
std::string staged_name(std::string_view name, std::string_view unique);

// The name a staged file had before staging: the exact inverse of staged_name for names with
// a non-empty base that needed no cut, but for one ambiguity: "x 0a1b2c3d. 0a1b2c3d" reads as
// "x" with the extension " 0a1b2c3d", never as the name "x 0a1b2c3d." ending in a dot. A name
// that does not carry a tag comes back unchanged.
std::string original_name(std::string_view staged);

}  // namespace zarvel::handoff
