#include "demo_handlers.h"

#include <atomic>
#include <cstdio>
#include <cstring>

#include "platform/file_system.h"
#include "platform/process_id.h"
#include "platform/program_folder.h"
#include "platform/random.h"
#include "platform/text.h"
#include "server/dispatcher.h"

namespace fernhollow {
namespace {

// "[" CR LF, one object a line joined by "," LF, then LF "]". No spaces outside names.
constexpr char kDemoData[] =
    "[\r\n"
    "{\"text\":\"Epson WorkForce 845\",\"group\":\"Printer\"},\n"
    "{\"text\":\"Canon PIXMA MG5320\",\"group\":\"Printer\"},\n"
    "{\"text\":\"HP Deskjet 1000 Printer\",\"group\":\"Printer\"},\n"
    "{\"text\":\"Cisco RV110W-A-NA-K9\",\"group\":\"Firewall\"},\n"
    "{\"text\":\"ZyXEL ZyWALL USG50\",\"group\":\"Firewall\"},\n"
    "{\"text\":\"NETGEAR FVS318\",\"group\":\"Firewall\"},\n"
    "{\"text\":\"Logitech Keyboard K120\",\"group\":\"Keyboard\"},\n"
    "{\"text\":\"Microsoft Natural Ergonomic Keyboard 4000\",\"group\":\"Keyboard\"},\n"
    "{\"text\":\"Logitech Wireless Touch Keyboard K400\",\"group\":\"Keyboard\"},\n"
    "{\"text\":\"Logitech Gaming Keyboard G110\",\"group\":\"Keyboard\"},\n"
    "{\"text\":\"Nikon COOLPIX L26 16.1 MP\",\"group\":\"Camera\"},\n"
    "{\"text\":\"Canon PowerShot A1300\",\"group\":\"Camera\"},\n"
    "{\"text\":\"Canon PowerShot A2300\",\"group\":\"Camera\"}\n"
    "]";
static_assert(sizeof(kDemoData) - 1 == kDemoDataSize);

// The query field without a name, unless it could leave the temporary folder.
std::u16string QueryValue(const RequestData& request) {
    const auto found = request.parameters.find(std::u16string());
    if (found == request.parameters.end())
        return {};
    const std::u16string& value = found->second.value;
    if (value.find_first_of(u"\\/:") != std::u16string::npos ||
        value.find(u"..") != std::u16string::npos)
        return {};
    return value;
}

// A part no other request of this or another process uses at the same time: the
// process id, a counter and random bits (the name is also created exclusively).
std::u16string UniquePart() {
    static std::atomic<std::uint32_t> counter{0};
    std::uint64_t random = 0;
    if (!FillRandom(&random, sizeof random))
        random = 0;
    char text[64];
    std::snprintf(text, sizeof text, "-%ld-%u-%016llx", static_cast<long>(CurrentProcessId()),
                  counter.fetch_add(1) + 1, static_cast<unsigned long long>(random));
    return U16(text);
}

}  // namespace

std::int32_t WriteDemoData(const std::u16string& fileName) {
    if (fileName.empty())
        return 0;
    // A NUL would cut the name short on its way to the file system.
    if (fileName.find(u'\0') != std::u16string::npos)
        return 0;
    File file = CreateExclusive(fileName);
    if (!file.valid())
        return 0;
    const bool written = file.Write(kDemoData, kDemoDataSize);
    const bool closed = file.Close();
    if (!written || !closed) {
        RemoveFile(fileName);  // ours: created exclusively above
        return 0;
    }
    return 1;
}

std::uint8_t* NewDemoDataBlock() {
    auto* block = new std::uint8_t[kDemoDataSize + 1];
    std::memcpy(block, kDemoData, kDemoDataSize + 1);
    return block;
}

std::int32_t DemoQueryHandler(mg_connection* connection, RequestData* request) {
    const std::u16string& path = request->path;
    const std::size_t separator = path.find_last_of(u"\\/");
    const std::u16string last =
        separator == std::u16string::npos ? path : path.substr(separator + 1);
    if (last != u"getdata.php")
        return 0;

    const std::u16string fileName =
        U16(TempFolder()) + u"datalist_" + QueryValue(*request) + UniquePart() + u".json";
    if (WriteDemoData(fileName) == 0)
        return 0;
    SendDataOrFile(connection, fileName, nullptr, 0);
    RemoveFile(fileName);
    return 200;
}

std::int32_t DemoPostHandler(mg_connection*, RequestData* request) {
    request->path = u"/elements.html";
    return 0;
}

int DemoErrorHandler(mg_connection*, int, const char*) {
    return 0;
}

}  // namespace fernhollow
