// The lookup key of an entry path: separators removed, Unicode upper case.
//
// A path with a backslash loses every backslash; otherwise a path with a slash loses every
// slash. So \www\a.css, www\a.css and www/a.css share the key WWWA.CSS, while \www/a.css
// (both kinds) keeps its slash and matches no record a build writes. Different paths may
// share a key (\ab\c.css and \a\bc.css): the first record in index order owns it.
#pragma once

#include <string>
#include <string_view>

namespace fernhollow {

std::u16string EntryKey(std::u16string_view path);

// EntryKey(path) written into `key`, whose storage is reused: a loop over many paths
// allocates only when a key outgrows every earlier one.
void EntryKeyInto(std::u16string_view path, std::u16string& key);

}  // namespace fernhollow
