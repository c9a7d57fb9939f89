/*
 * Gives the machine's DNS host name as UTF-8, or an empty string when Windows reports none.
 */
#include <windows.h>

#include <vector>

#include "platform/host_name.h"
#include "platform/text.h"

namespace fernhollow {

std::string MachineHostName() {
    DWORD size = 0;
    GetComputerNameExW(ComputerNameDnsHostname, nullptr, &size);
    if (size == 0)
        return {};
    std::vector<wchar_t> name(size);
    if (!GetComputerNameExW(ComputerNameDnsHostname, name.data(), &size))
        return {};
    // After success size leaves out the terminating null that the first call counted.
    return Utf16ToUtf8(std::u16string(reinterpret_cast<const char16_t*>(name.data()), size));
}

}  // namespace fernhollow
