// The option list: alphabetical order, empty fields never passed, and exactly the list
// StartServer hands to mg_start (observed by wrapping mg_start at link time).
#include "server/option_list.h"

#include <gtest/gtest.h>

#include <utility>

#include "platform/program_folder.h"
#include "platform/registry.h"
#include "platform/text.h"
#include "server/server.h"

namespace {

// What the wrapper below saw in its latest call, as name and value texts in turn. The wrapper
// clears it first, so lists of two calls never mix.
std::vector<std::string> lastStartList;
// While false, the wrapper records the list and returns null without starting a server. A test
// that clears it must set it back, because the flag is shared by the whole test program.
bool startForReal = true;

}  // namespace

// Every mg_start call of the test program passes through here.
extern "C" mg_context* __real_mg_start(const mg_callbacks*, void*, const char**);
// With the linker's wrap option for mg_start, calls to mg_start land here and __real_mg_start
// reaches CivetWeb's function. Both need C linkage, since the linker matches the plain symbol
// names.
extern "C" mg_context* __wrap_mg_start(const mg_callbacks* callbacks, void* userData,
                                       const char** options) {
    lastStartList.clear();
    // The list ends at the first null pointer, not at an empty text, so an empty value such as the
    // origin list's is recorded. The texts are copied and stay readable after the caller's array
    // is gone.
    for (const char** slot = options; *slot != nullptr; ++slot) lastStartList.emplace_back(*slot);
    return startForReal ? __real_mg_start(callbacks, userData, options) : nullptr;
}

namespace fernhollow {
namespace {

using Field = std::u16string ServerOptions::*;
using List = std::vector<std::string>;

// Declared fields with the 1-based position at which the list passes each.
const std::pair<Field, int> kPassedAt[] = {
    {&ServerOptions::cgi_pattern, 13},
    {&ServerOptions::cgi_environment, 11},
    {&ServerOptions::cgi_interpreter, 12},
    {&ServerOptions::put_delete_auth_file, 32},
    {&ServerOptions::protect_uri, 31},
    {&ServerOptions::authentication_domain, 9},
    {&ServerOptions::enable_auth_domain_check, 17},
    {&ServerOptions::ssi_pattern, 35},
    {&ServerOptions::throttle, 48},
    {&ServerOptions::access_log_file, 5},
    {&ServerOptions::enable_directory_listing, 18},
    {&ServerOptions::error_log_file, 21},
    {&ServerOptions::global_auth_file, 24},
    {&ServerOptions::index_files, 26},
    {&ServerOptions::enable_keep_alive, 19},
    {&ServerOptions::access_control_list, 4},
    {&ServerOptions::extra_mime_types, 23},
    {&ServerOptions::listening_ports, 29},
    {&ServerOptions::document_root, 16},
    {&ServerOptions::ssl_certificate, 38},
    {&ServerOptions::num_threads, 30},
    {&ServerOptions::run_as_user, 34},
    {&ServerOptions::url_rewrite_patterns, 49},
    {&ServerOptions::hide_files_patterns, 25},
    {&ServerOptions::request_timeout_ms, 33},
    {&ServerOptions::keep_alive_timeout_ms, 27},
    {&ServerOptions::cgi_timeout_ms, 14},
    {&ServerOptions::linger_timeout_ms, 28},
    {&ServerOptions::websocket_timeout_ms, 51},
    {&ServerOptions::enable_websocket_ping_pong, 20},
    {&ServerOptions::websocket_root, 50},
    {&ServerOptions::access_control_allow_origin, 3},
    {&ServerOptions::access_control_allow_methods, 2},
    {&ServerOptions::access_control_allow_headers, 1},
    {&ServerOptions::error_pages, 22},
    {&ServerOptions::tcp_nodelay, 47},
    {&ServerOptions::static_file_max_age, 45},
    {&ServerOptions::strict_transport_security_max_age, 46},
    {&ServerOptions::decode_url, 15},
    {&ServerOptions::ssl_verify_peer, 44},
    {&ServerOptions::ssl_ca_path, 37},
    {&ServerOptions::ssl_ca_file, 36},
    {&ServerOptions::ssl_verify_depth, 43},
    {&ServerOptions::ssl_default_verify_paths, 40},
    {&ServerOptions::ssl_cipher_list, 39},
    {&ServerOptions::ssl_protocol_version, 41},
    {&ServerOptions::ssl_short_trust, 42},
    {&ServerOptions::allow_sendfile_call, 8},
    {&ServerOptions::case_sensitive, 10},
    {&ServerOptions::allow_index_script_resource, 7},
    {&ServerOptions::additional_header, 6},
};

// Options as a host would fill them; fields left alone stay empty and so must not appear in the
// list. File names are appended straight to ProgramFolder(), and ListCases builds its expected
// paths the same way.
ServerOptions HostOptions(bool secure) {
    const std::u16string folder = Utf8ToUtf16(ProgramFolder());
    ServerOptions options;
    options.access_log_file = folder + u"access.log";
    options.error_log_file = folder + u"error.log";
    options.listening_ports = secure ? u"8080,443s" : u"8080";
    options.document_root = folder + u"www";
    if (secure) {
        options.ssl_certificate = folder + u"ssl_cert.pem";
        options.ssl_cipher_list = u"ECDHE-RSA-AES128-GCM-SHA256";
        options.ssl_protocol_version = u"4";
    }
    options.static_file_max_age = u"0";
    return options;
}

// Gives each field a value that names its position, so a value passed under the wrong name shows
// up. throttle, at 48, gets "v48", which must follow the 48th name.
ServerOptions AllFilled() {
    ServerOptions options;
    for (const auto& [field, position] : kPassedAt) {
        options.*field = u"v" + Utf8ToUtf16(std::to_string(position));
    }
    return options;
}

// One row of input and the exact list it must give, names and values in turn. Two tests share the
// rows: one checks BuildOptionList, the other what StartServer passes on.
struct ListCase {
    const char* name;
    ServerOptions options;
    List expected;
};

std::vector<ListCase> ListCases() {
    const std::string f = ProgramFolder();
    List allFilled;
    const List names = OptionNamesInListOrder();
    // Positions count from 1 and the index from 0, so names[0] is followed by "v1" and names[50]
    // by "v51".
    for (std::size_t i = 0; i < names.size(); ++i) {
        allFilled.push_back(names[i]);
        allFilled.push_back("v" + std::to_string(i + 1));
    }
    ServerOptions zeroAndEmpty;
    // The text "0" is not empty, so it has to be passed; a check on the numeric value would
    // wrongly drop it.
    zeroAndEmpty.throttle = u"0";
    zeroAndEmpty.num_threads = u"";
    // CivetWeb's own cross-origin answers stay off: an empty origin list is passed.
    const std::string noOrigins[] = {"access_control_allow_origin", ""};
    // The origin pair leads the first two rows because "access_control_" sorts before
    // "access_log_file". In the filled row the origin option carries "v3" instead of the empty
    // value.
    return {
        {"secure host values",
         HostOptions(true),
         {noOrigins[0], noOrigins[1], "access_log_file", f + "access.log", "document_root",
          f + "www", "error_log_file", f + "error.log", "listening_ports", "8080,443s",
          "ssl_certificate", f + "ssl_cert.pem", "ssl_cipher_list", "ECDHE-RSA-AES128-GCM-SHA256",
          "ssl_protocol_version", "4", "static_file_max_age", "0"}},
        {"plain host values",
         HostOptions(false),
         {noOrigins[0], noOrigins[1], "access_log_file", f + "access.log", "document_root",
          f + "www", "error_log_file", f + "error.log", "listening_ports", "8080",
          "static_file_max_age", "0"}},
        {"all empty", ServerOptions{}, {noOrigins[0], noOrigins[1]}},
        {"all 51 filled", AllFilled(), allFilled},
        {"\"0\" passed, empty not", zeroAndEmpty, {noOrigins[0], noOrigins[1], "throttle", "0"}},
    };
}

TEST(OptionList, NamesPassInAlphabeticalOrderAtTheirPositions) {
    const List names = OptionNamesInListOrder();
    ASSERT_EQ(names.size(), 51u);
    // Filling one field at a time ties each field to its own name. Two fields swapped in the
    // option table would fail here.
    for (const auto& [field, position] : kPassedAt) {
        ServerOptions one;
        one.*field = u"x";
        const OptionList list = BuildOptionList(one);
        // The field's pair, and the empty origin list unless the field is that list.
        const std::string& name = names[static_cast<std::size_t>(position - 1)];
        List expected = {name, "x"};
        // Only the names at positions 1 and 2, the allowed headers and methods, sort before the
        // origin option, so their pair comes first and the origin pair goes at the end. Position 3
        // is the origin option itself and gets no second pair. From position 4 on, the origin pair
        // goes in front.
        if (name != "access_control_allow_origin")
            expected.insert(
                name < "access_control_allow_origin" ? expected.end() : expected.begin(),
                {"access_control_allow_origin", ""});
        EXPECT_EQ(list.texts(), expected) << "field passed at " << position;
    }
}

// Checks the list in both its forms: the texts, and the pointer array in the shape mg_start takes.
TEST(OptionList, TableOfRecords) {
    for (ListCase& row : ListCases()) {
        SCOPED_TRACE(row.name);
        OptionList list = BuildOptionList(row.options);
        EXPECT_EQ(list.texts(), row.expected);
        const char** slots = list.slots();
        for (std::size_t i = 0; i < row.expected.size(); ++i) {
            // This must be an assertion that ends the test: making a std::string from a null
            // pointer is undefined, and a list that is too short has its null here.
            ASSERT_NE(slots[i], nullptr);
            EXPECT_EQ(std::string(slots[i]), row.expected[i]);
        }
        // The null must come directly after the last value, since that is the only mark of the end
        // that a reader of the array has.
        EXPECT_EQ(slots[row.expected.size()], nullptr);
    }
}

// The wrapper refuses to start, so each StartServer call must return null while the list it passed
// stays in lastStartList.
TEST(OptionList, StartServerHandsExactlyThatListToMgStart) {
    startForReal = false;
    for (ListCase& row : ListCases()) {
        SCOPED_TRACE(row.name);
        ResetRegistry();
        ServerConfig config;
        config.options = row.options;
        // A marker that equals no expected list. If StartServer gave up before calling mg_start,
        // the comparison fails instead of reading what an earlier call left behind.
        lastStartList = {"not called"};
        EXPECT_EQ(StartServer(config), nullptr);
        EXPECT_EQ(lastStartList, row.expected);
    }
    // The checks in the loop are EXPECTs, so a failing row still reaches this line and later tests
    // get real servers again.
    startForReal = true;
}

}  // namespace
}  // namespace fernhollow
