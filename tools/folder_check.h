// What the pack library's folder scan passes over without a word: folders it cannot list
// and entries whose kind it cannot tell. fernpack walks each folder the way the scan does
// and reports these, so that a file left out of a pack is never taken for success.
#pragma once

#include <string>
#include <vector>

namespace fernhollow::tools {

// Every folder at or below `folder` that cannot be listed (or whose listing broke off)
// and every entry in a listed folder whose kind cannot be told (other than a link to
// nothing). The walk is the scan's: subfolders only when `recursive`, linked folders not
// entered. Paths are written as the library writes its build list: `folder` with '\'
// separators and without its trailing one, then '\' and each name.
std::vector<std::u16string> UnreadableInFolder(const std::u16string& folder, bool recursive);

}  // namespace fernhollow::tools
