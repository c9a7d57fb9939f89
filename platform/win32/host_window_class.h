// The window class of every host window: how a later copy of a program finds the first.
#pragma once

namespace fernhollow {

inline constexpr wchar_t kHostWindowClass[] = L"FernhollowHostWindow";

}  // namespace fernhollow
