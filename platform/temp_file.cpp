/*
 * Settles a temporary file's fate: Keep renames it over the target, otherwise it is removed.
 */
#include "platform/temp_file.h"

namespace fernhollow {

TempFile::~TempFile() {
    Discard();
}

int TempFile::Keep(const std::filesystem::path& target) {
    const int renameError = RenameOver(path_, target);
    if (renameError != 0) {
        Discard();
        return renameError;
    }
    // Cleared only after the rename, so the destructor leaves the kept file alone.
    pending_ = false;
    return 0;
}

void TempFile::Discard() {
    if (!pending_)
        return;
    pending_ = false;
    RemovePending();
}

}  // namespace fernhollow
