// DLGVOICE: a client's file name resolved inside the media directory.
#pragma once

#include <string>
#include <string_view>

namespace dlgvoice {

// `dir` + "/" + the name in Linux form; empty for a name that is empty,
// absolute, has a drive letter, climbs out with "..", holds a NUL or is
// longer than 260 characters.
std::string media_path(std::string_view name, std::string_view dir);

}  // namespace dlgvoice
