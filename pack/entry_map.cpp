/*
 * Finds entries by key through a table that several maps may share, while the elements a map
 * changes stay its own. A key resolves to a position in the table, and the position selects the
 * map's element in cached_, made on first non-const access. Keys are added through keys_.Edit(),
 * which first copies a table that has been shared, so its other holders never see the change.
 * Positions follow the order of adding and survive that copy and a rehash, so cached_ can be keyed
 * by them.
 */
#include <functional>
#include <stdexcept>
#include <utility>

#include "pack_layout.h"

namespace fernhollow {

namespace {

std::size_t HashKey(std::u16string_view key) {
    return std::hash<std::u16string_view>{}(key);
}

constexpr std::size_t kNoPosition = static_cast<std::size_t>(-1);

}  // namespace

// All keys in one character buffer, the elements in one vector in the order the keys were
// added, indexed by an open-addressing table. Elements hold no data: that is each map's.
struct EntryMap::KeyTable {
    struct Element {
        // An offset rather than a view, since keys may move its characters when it grows.
        std::size_t keyStart;  // the key is keys[keyStart, keyStart + keyLength)
        std::size_t keyLength;
        CachedEntry value;  // index only
    };

    KeyTable() = default;
    // Offsets and slots stay valid in the copy because the characters and the element order are
    // the same; of each value only the index is carried over.
    KeyTable(const KeyTable& other) : keys(other.keys), slots(other.slots) {
        elements.reserve(other.elements.size());
        for (const Element& element : other.elements) {
            CachedEntry value;
            value.index = element.value.index;
            elements.push_back(Element{element.keyStart, element.keyLength, std::move(value)});
        }
    }
    KeyTable& operator=(const KeyTable&) = delete;

    std::u16string_view KeyOf(const Element& element) const {
        return std::u16string_view(keys).substr(element.keyStart, element.keyLength);
    }

    // The slot of `key`: the one holding its element, or the empty one where it goes.
    std::size_t SlotOf(std::u16string_view key, std::size_t hash) const {
        // Needs a non-empty table whose size is a power of 2. The probe wraps, with 16 slots from
        // 15 to 0, and ends because at least half the slots are empty.
        const std::size_t mask = slots.size() - 1;
        for (std::size_t slot = hash & mask;; slot = (slot + 1) & mask) {
            const std::uint32_t held = slots[slot];
            if (held == 0 || KeyOf(elements[held - 1]) == key)
                return slot;
        }
    }

    std::size_t PositionOf(std::u16string_view key) const {
        if (slots.empty())
            return kNoPosition;
        const std::uint32_t held = slots[SlotOf(key, HashKey(key))];
        return held == 0 ? kNoPosition : held - 1;
    }

    void Rehash(std::size_t slotCount) {
        slots.assign(slotCount, 0);
        for (std::size_t k = 0; k < elements.size(); ++k) {
            const std::u16string_view key = KeyOf(elements[k]);
            slots[SlotOf(key, HashKey(key))] = static_cast<std::uint32_t>(k + 1);
        }
    }

    // The position of `key`, added with `index` when missing; second: it was added.
    std::pair<std::size_t, bool> Add(std::u16string_view key, std::int32_t index) {
        // Grows before the slot is looked up, as a rehash moves the slots: 16 slots take 8 keys,
        // and for the ninth 18 > 16 doubles them to 32.
        if (2 * (elements.size() + 1) > slots.size())
            Rehash(slots.empty() ? 16 : 2 * slots.size());
        const std::size_t slot = SlotOf(key, HashKey(key));
        if (slots[slot] != 0)
            return {slots[slot] - 1, false};
        keys.append(key);
        CachedEntry value;
        value.index = index;
        elements.push_back(Element{keys.size() - key.size(), key.size(), std::move(value)});
        slots[slot] = static_cast<std::uint32_t>(elements.size());
        return {elements.size() - 1, true};
    }

    std::u16string keys;
    std::vector<Element> elements;
    // Element position + 1 per slot, 0 for an empty slot; the size is 0 or a power of 2
    // and at least twice the element count.
    std::vector<std::uint32_t> slots;
};

std::size_t EntryMap::PositionOf(std::u16string_view key) const {
    const KeyTable* table = keys_.get();
    return table != nullptr ? table->PositionOf(key) : kNoPosition;
}

CachedEntry& EntryMap::OwnElement(std::size_t position) {
    // An element already there keeps its changes; only a new one takes the table's index.
    auto [element, added] = cached_.try_emplace(position);
    if (added)
        element->second.index = keys_.get()->elements[position].value.index;
    return element->second;
}

const CachedEntry* EntryMap::find(std::u16string_view key) const {
    const std::size_t position = PositionOf(key);
    if (position == kNoPosition)
        return nullptr;
    if (const auto own = cached_.find(position); own != cached_.end())
        return &own->second;
    // Without an element of its own, the map lends the table's, read-only, and creates nothing.
    return &keys_.get()->elements[position].value;
}

CachedEntry* EntryMap::find(std::u16string_view key) {
    const std::size_t position = PositionOf(key);
    return position == kNoPosition ? nullptr : &OwnElement(position);
}

const CachedEntry& EntryMap::at(std::u16string_view key) const {
    const CachedEntry* element = find(key);
    if (element == nullptr)
        throw std::out_of_range("EntryMap::at: no such key");
    return *element;
}

CachedEntry& EntryMap::at(std::u16string_view key) {
    CachedEntry* element = find(key);
    if (element == nullptr)
        throw std::out_of_range("EntryMap::at: no such key");
    return *element;
}

std::pair<CachedEntry*, bool> EntryMap::try_emplace(std::u16string_view key) {
    std::size_t position = PositionOf(key);
    // A key already present leaves a shared table uncopied.
    const bool added = position == kNoPosition;
    if (added)
        position = keys_.Edit().Add(key, 0).first;
    return {&OwnElement(position), added};
}

bool EntryMap::AddKey(std::u16string_view key, std::int32_t index) {
    // The first index given for a key stays; a duplicate changes nothing.
    if (PositionOf(key) != kNoPosition)
        return false;
    keys_.Edit().Add(key, index);
    return true;
}

std::size_t EntryMap::size() const {
    const KeyTable* table = keys_.get();
    return table != nullptr ? table->elements.size() : 0;
}

std::int32_t EntryMap::IndexAt(std::size_t position) const {
    // The table's index, even where this map's own element has another; position must be below
    // size().
    return keys_.get()->elements[position].value.index;
}

void EntryMap::clear() {
    keys_.reset();
    cached_.clear();
}

void EntryMap::reserve(std::size_t count) {
    KeyTable& table = keys_.Edit();
    table.elements.reserve(count);
    // For a count of 100 the slots double from 16 to 256, the first power of 2 not below 200, so
    // adding up to 100 keys causes no rehash.
    std::size_t slotCount = table.slots.empty() ? 16 : table.slots.size();
    while (slotCount < 2 * count) slotCount *= 2;
    if (slotCount != table.slots.size())
        table.Rehash(slotCount);
}

std::shared_ptr<const EntryMap::KeyTable> EntryMap::ShareKeys() {
    return keys_.Share();
}

void EntryMap::ReferKeys(std::shared_ptr<const KeyTable> keys) {
    // The old positions mean nothing in another table.
    cached_.clear();
    keys_.Refer(std::move(keys));
}

}  // namespace fernhollow
