/*
 * Joins a fixed table of text and group pairs into one JSON array string, in table order.
 */
#include "tests/support/demo_data_expected.h"

namespace fernhollow::test {

std::string ExpectedDemoData() {
    const char* rows[][2] = {{"Epson WorkForce 845", "Printer"},
                             {"Canon PIXMA MG5320", "Printer"},
                             {"HP Deskjet 1000 Printer", "Printer"},
                             {"Cisco RV110W-A-NA-K9", "Firewall"},
                             {"ZyXEL ZyWALL USG50", "Firewall"},
                             {"NETGEAR FVS318", "Firewall"},
                             {"Logitech Keyboard K120", "Keyboard"},
                             {"Microsoft Natural Ergonomic Keyboard 4000", "Keyboard"},
                             {"Logitech Wireless Touch Keyboard K400", "Keyboard"},
                             {"Logitech Gaming Keyboard G110", "Keyboard"},
                             {"Nikon COOLPIX L26 16.1 MP", "Camera"},
                             {"Canon PowerShot A1300", "Camera"},
                             {"Canon PowerShot A2300", "Camera"}};
    // The bracket is followed by CRLF, but rows are joined by a bare LF; both belong to the
    // expected bytes, so evening them out would change the text.
    std::string text = "[\r\n";
    bool first = true;
    for (const auto& row : rows) {
        if (!first)
            text += ",\n";
        first = false;
        // Values go in without JSON escaping, so a row may not hold a quote or backslash. The
        // first row gives {"text":"Epson WorkForce 845","group":"Printer"}.
        text += std::string("{\"text\":\"") + row[0] + "\",\"group\":\"" + row[1] + "\"}";
    }
    return text + "\n]";
}

}  // namespace fernhollow::test
