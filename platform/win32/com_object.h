// The reference count of a COM object of ours: one AddRef and Release for every interface
// the object implements, the object deleted at its last Release.
#pragma once

#include <windows.h>

namespace fernhollow {

// Base of a COM object implementing Interfaces (each derived from IUnknown). The object
// starts with one reference, its creator's; QueryInterface stays the object's own.
template <class... Interfaces>
class ComObject : public Interfaces... {
  public:
    ComObject(const ComObject&) = delete;
    ComObject& operator=(const ComObject&) = delete;

    STDMETHODIMP_(ULONG) AddRef() override {
        return static_cast<ULONG>(InterlockedIncrement(&references_));
    }
    STDMETHODIMP_(ULONG) Release() override {
        const LONG left = InterlockedDecrement(&references_);
        if (left == 0)
            delete this;
        return static_cast<ULONG>(left);
    }

  protected:
    ComObject() = default;
    virtual ~ComObject() = default;

  private:
    LONG references_ = 1;
};

}  // namespace fernhollow
