#include <functional>
#include <stdexcept>
#include <utility>

#include "pack/pack_archive.h"

namespace fernhollow {

namespace {

std::size_t HashKey(std::u16string_view key) {
    return std::hash<std::u16string_view>{}(key);
}

}  // namespace

std::size_t EntryMap::SlotOf(std::u16string_view key, std::size_t hash) const {
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t slot = hash & mask;; slot = (slot + 1) & mask) {
        const std::uint32_t held = slots_[slot];
        if (held == 0)
            return slot;
        const Element& element = elements_[held - 1];
        if (std::u16string_view(keys_).substr(element.keyStart, element.keyLength) == key)
            return slot;
    }
}

void EntryMap::Rehash(std::size_t slotCount) {
    slots_.assign(slotCount, 0);
    for (std::size_t k = 0; k < elements_.size(); ++k) {
        const std::u16string_view key =
            std::u16string_view(keys_).substr(elements_[k].keyStart, elements_[k].keyLength);
        slots_[SlotOf(key, HashKey(key))] = static_cast<std::uint32_t>(k + 1);
    }
}

void EntryMap::reserve(std::size_t count) {
    elements_.reserve(count);
    std::size_t slotCount = slots_.empty() ? 16 : slots_.size();
    while (slotCount < 2 * count) slotCount *= 2;
    if (slotCount != slots_.size())
        Rehash(slotCount);
}

void EntryMap::AssignKeysOf(const EntryMap& other) {
    keys_ = other.keys_;
    slots_ = other.slots_;
    elements_.clear();
    elements_.reserve(other.elements_.size());
    for (const Element& element : other.elements_) {
        CachedEntry value;
        value.index = element.value.index;
        elements_.push_back(Element{element.keyStart, element.keyLength, std::move(value)});
    }
}

void EntryMap::clear() {
    keys_.clear();
    elements_.clear();
    slots_.clear();
}

const CachedEntry* EntryMap::find(std::u16string_view key) const {
    if (slots_.empty())
        return nullptr;
    const std::uint32_t held = slots_[SlotOf(key, HashKey(key))];
    return held == 0 ? nullptr : &elements_[held - 1].value;
}

CachedEntry* EntryMap::find(std::u16string_view key) {
    return const_cast<CachedEntry*>(std::as_const(*this).find(key));
}

const CachedEntry& EntryMap::at(std::u16string_view key) const {
    const CachedEntry* element = find(key);
    if (element == nullptr)
        throw std::out_of_range("EntryMap::at: no such key");
    return *element;
}

CachedEntry& EntryMap::at(std::u16string_view key) {
    return const_cast<CachedEntry&>(std::as_const(*this).at(key));
}

std::pair<CachedEntry*, bool> EntryMap::try_emplace(std::u16string_view key) {
    if (2 * (elements_.size() + 1) > slots_.size())
        Rehash(slots_.empty() ? 16 : 2 * slots_.size());
    const std::size_t slot = SlotOf(key, HashKey(key));
    if (slots_[slot] != 0)
        return {&elements_[slots_[slot] - 1].value, false};
    keys_.append(key);
    elements_.push_back(Element{keys_.size() - key.size(), key.size(), CachedEntry{}});
    slots_[slot] = static_cast<std::uint32_t>(elements_.size());
    return {&elements_.back().value, true};
}

}  // namespace fernhollow
