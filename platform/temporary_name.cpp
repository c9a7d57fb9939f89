// The names of temporary files (TemporaryName) and the removal of those left by processes
// that have ended: a process killed before it could remove its temporary file leaves it
// behind, and the next run in that folder takes it away. Also what StagedFile does alike on
// every platform (moving one).
#include <algorithm>
#include <atomic>
#include <cstddef>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "platform/file_system.h"
#include "platform/path_text.h"
#include "platform/process_id.h"
#include "platform/random.h"

namespace fernhollow {

namespace {

constexpr char16_t kMarker[] = u".tmp-";
constexpr std::size_t kMarkerLength = sizeof kMarker / sizeof kMarker[0] - 1;
constexpr std::size_t kRandomLength = 6;
constexpr std::size_t kNameUnits = 32;

bool IsLetterOrDigit(char16_t c) {
    return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z');
}

// The process id a TemporaryName holds; false for any other name.
bool TemporaryProcessId(std::u16string_view name, std::uint32_t* id) {
    if (name.size() < 1 + kMarkerLength + 1 + 1 + kRandomLength || name.front() != u'.')
        return false;
    const std::size_t dash = name.size() - kRandomLength - 1;
    if (name[dash] != u'-')
        return false;
    for (std::size_t k = dash + 1; k < name.size(); ++k) {
        if (!IsLetterOrDigit(name[k]))
            return false;
    }
    std::size_t digits = dash;
    std::uint64_t value = 0;
    std::uint64_t scale = 1;
    while (digits > 0 && name[digits - 1] >= u'0' && name[digits - 1] <= u'9') {
        --digits;
        value += static_cast<std::uint64_t>(name[digits] - u'0') * scale;
        scale *= 10;
        if (dash - digits > 10)
            return false;
    }
    if (digits == dash || value > 0xFFFFFFFFu || digits < 1 + kMarkerLength ||
        name.substr(digits - kMarkerLength, kMarkerLength) != kMarker) {
        return false;
    }
    *id = static_cast<std::uint32_t>(value);
    return true;
}

// What every temporary name of this process shares, taken once: its id and a random seed;
// the counter makes each name its own. A child made by fork takes its own id at once.
struct TemporaryStem {
    TemporaryStem() {
        // Without the system's randomness the names are still this process's own;
        // exclusive creation finds a free one.
        unsigned char random[sizeof seed] = {};
        if (FillRandom(random, sizeof random)) {
            for (unsigned char r : random) seed = (seed << 8) | r;
        }
        AfterForkInChild([] { NameStem().id.store(CurrentProcessId()); });
    }

    static TemporaryStem& NameStem() {
        static TemporaryStem stem;
        return stem;
    }

    std::atomic<std::uint32_t> id{CurrentProcessId()};
    std::uint64_t seed = 0;
    std::atomic<std::uint64_t> counter{0};
};

}  // namespace

std::u16string TemporaryName(std::u16string_view finalName) {
    static const char16_t kLetters[] =
        u"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    std::size_t kept = std::min(finalName.size(), kNameUnits);
    if (kept < finalName.size() && kept > 0 && finalName[kept - 1] >= 0xD800 &&
        finalName[kept - 1] < 0xDC00) {
        --kept;  // never half a surrogate pair
    }
    std::u16string name = u".";
    name.append(finalName.substr(0, kept));
    name += kMarker;
    TemporaryStem& stem = TemporaryStem::NameStem();
    for (char c : std::to_string(stem.id.load())) name += static_cast<char16_t>(c);
    name += u'-';
    // Each name takes the next value of a counter, mixed with the process's random seed:
    // names differ within the process, and are not guessed by others, without a system call.
    std::uint64_t mixed = stem.seed + (stem.counter.fetch_add(1) + 1) * 0x9E3779B97F4A7C15u;
    mixed = (mixed ^ (mixed >> 30)) * 0xBF58476D1CE4E5B9u;
    mixed = (mixed ^ (mixed >> 27)) * 0x94D049BB133111EBu;
    mixed ^= mixed >> 31;
    constexpr std::uint64_t kLetterCount = sizeof kLetters / sizeof kLetters[0] - 1;
    for (std::size_t k = 0; k < kRandomLength; ++k, mixed /= kLetterCount) {
        name += kLetters[mixed % kLetterCount];
    }
    return name;
}

StagedFile::StagedFile(StagedFile&& other) noexcept
    : file_(std::move(other.file_)),
      folder_(std::move(other.folder_)),
      final_(std::move(other.final_)),
      temp_(std::move(other.temp_)),
      reason_(std::move(other.reason_)),
      finished_(other.finished_),
      placed_(other.placed_),
      origin_(other.origin_) {
    other.temp_.clear();
    other.finished_ = false;
    other.placed_ = false;
}

StagedFile& StagedFile::operator=(StagedFile&& other) noexcept {
    if (this != &other) {
        Discard();
        file_ = std::move(other.file_);
        folder_ = std::move(other.folder_);
        final_ = std::move(other.final_);
        temp_ = std::move(other.temp_);
        reason_ = std::move(other.reason_);
        finished_ = other.finished_;
        placed_ = other.placed_;
        origin_ = other.origin_;
        other.temp_.clear();
        other.finished_ = false;
        other.placed_ = false;
    }
    return *this;
}

StagedFile StageBeneath(std::u16string_view base, std::u16string_view relative,
                        BeneathResult* result) {
    return StageBeneath(base, relative, result, nullptr);
}

void RemoveEndedTemporaries(std::u16string_view folder) {
    std::vector<FolderItem> items;
    ListFolder(folder, &items);
    std::u16string base(folder);
    if (!base.empty() && !IsPathSeparator(base.back()))
        base += u'\\';
    for (const FolderItem& item : items) {
        std::uint32_t id = 0;
        if (item.kind == ItemKind::File && !item.isLink && TemporaryProcessId(item.name, &id) &&
            id != CurrentProcessId() && ProcessHasEnded(id)) {
            RemoveFile(base + item.name);
        }
    }
}

void RemoveEndedTemporariesOnce(const std::u16string& folder, bool madeNow) {
    static std::mutex lock;
    static std::set<std::u16string> swept;
    {
        std::lock_guard<std::mutex> hold(lock);
        if (!swept.insert(folder).second || madeNow)
            return;
    }
    RemoveEndedTemporaries(folder);
}

}  // namespace fernhollow
