// A value that holders share until one of them changes it: the changing holder makes its
// own copy first, so a shared value is never written and may be read from any thread.
#pragma once

#include <memory>
#include <utility>

namespace fernhollow {

template <class T>
class CopyOnWrite {
  public:
    // The value; null while there is none.
    const T* get() const { return value_.get(); }

    // The value to change in place: this holder's own, copied first from a shared one
    // (a new T when there is none).
    T& Edit() {
        if (own_ == nullptr) {
            auto copy = value_ ? std::make_shared<T>(*value_) : std::make_shared<T>();
            own_ = copy.get();
            value_ = std::move(copy);
        }
        return *own_;
    }

    // Takes `value` as this holder's own.
    void Assign(T value) {
        auto own = std::make_shared<T>(std::move(value));
        own_ = own.get();
        value_ = std::move(own);
    }

    // The value as a block that other holders may refer to; from now on it is never
    // changed in place, by this holder neither (Edit copies it first).
    std::shared_ptr<const T> Share() {
        own_ = nullptr;
        return value_;
    }

    // Refers to a shared block (null: no value).
    void Refer(std::shared_ptr<const T> value) {
        own_ = nullptr;
        value_ = std::move(value);
    }

    void reset() { Refer(nullptr); }

  private:
    std::shared_ptr<const T> value_;
    T* own_ = nullptr;  // value_'s object while it is this holder's alone
};

}  // namespace fernhollow
