#include "option_list.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "platform/text.h"

namespace fernhollow {
namespace {

struct OptionField {
    const char* name;
    std::u16string ServerOptions::*field;
};

// The option name is the field's own name, so the two cannot drift apart.
#define FERNHOLLOW_OPTION(field)      \
    OptionField {                     \
#field, &ServerOptions::field \
    }

// Declared order of ServerOptions.
constexpr std::array<OptionField, kOptionCount> kFields = {
    FERNHOLLOW_OPTION(cgi_pattern),
    FERNHOLLOW_OPTION(cgi_environment),
    FERNHOLLOW_OPTION(cgi_interpreter),
    FERNHOLLOW_OPTION(put_delete_auth_file),
    FERNHOLLOW_OPTION(protect_uri),
    FERNHOLLOW_OPTION(authentication_domain),
    FERNHOLLOW_OPTION(enable_auth_domain_check),
    FERNHOLLOW_OPTION(ssi_pattern),
    FERNHOLLOW_OPTION(throttle),
    FERNHOLLOW_OPTION(access_log_file),
    FERNHOLLOW_OPTION(enable_directory_listing),
    FERNHOLLOW_OPTION(error_log_file),
    FERNHOLLOW_OPTION(global_auth_file),
    FERNHOLLOW_OPTION(index_files),
    FERNHOLLOW_OPTION(enable_keep_alive),
    FERNHOLLOW_OPTION(access_control_list),
    FERNHOLLOW_OPTION(extra_mime_types),
    FERNHOLLOW_OPTION(listening_ports),
    FERNHOLLOW_OPTION(document_root),
    FERNHOLLOW_OPTION(ssl_certificate),
    FERNHOLLOW_OPTION(num_threads),
    FERNHOLLOW_OPTION(run_as_user),
    FERNHOLLOW_OPTION(url_rewrite_patterns),
    FERNHOLLOW_OPTION(hide_files_patterns),
    FERNHOLLOW_OPTION(request_timeout_ms),
    FERNHOLLOW_OPTION(keep_alive_timeout_ms),
    FERNHOLLOW_OPTION(cgi_timeout_ms),
    FERNHOLLOW_OPTION(linger_timeout_ms),
    FERNHOLLOW_OPTION(websocket_timeout_ms),
    FERNHOLLOW_OPTION(enable_websocket_ping_pong),
    FERNHOLLOW_OPTION(websocket_root),
    FERNHOLLOW_OPTION(access_control_allow_origin),
    FERNHOLLOW_OPTION(access_control_allow_methods),
    FERNHOLLOW_OPTION(access_control_allow_headers),
    FERNHOLLOW_OPTION(error_pages),
    FERNHOLLOW_OPTION(tcp_nodelay),
    FERNHOLLOW_OPTION(static_file_max_age),
    FERNHOLLOW_OPTION(strict_transport_security_max_age),
    FERNHOLLOW_OPTION(decode_url),
    FERNHOLLOW_OPTION(ssl_verify_peer),
    FERNHOLLOW_OPTION(ssl_ca_path),
    FERNHOLLOW_OPTION(ssl_ca_file),
    FERNHOLLOW_OPTION(ssl_verify_depth),
    FERNHOLLOW_OPTION(ssl_default_verify_paths),
    FERNHOLLOW_OPTION(ssl_cipher_list),
    FERNHOLLOW_OPTION(ssl_protocol_version),
    FERNHOLLOW_OPTION(ssl_short_trust),
    FERNHOLLOW_OPTION(allow_sendfile_call),
    FERNHOLLOW_OPTION(case_sensitive),
    FERNHOLLOW_OPTION(allow_index_script_resource),
    FERNHOLLOW_OPTION(additional_header),
};

#undef FERNHOLLOW_OPTION

// The fields in the order the list passes them: alphabetical by option name.
const std::array<OptionField, kOptionCount>& FieldsInListOrder() {
    static const std::array<OptionField, kOptionCount> sorted = [] {
        std::array<OptionField, kOptionCount> fields = kFields;
        std::sort(fields.begin(), fields.end(), [](const OptionField& a, const OptionField& b) {
            return std::strcmp(a.name, b.name) < 0;
        });
        return fields;
    }();
    return sorted;
}

// Left out, this option makes CivetWeb answer every origin's cross-origin reads and
// pre-checks ("*"); passed empty, CivetWeb adds no Access-Control-* header of its own.
// The allowed origins are answered by the dispatcher instead (web_access.h).
constexpr const char* kPassedEvenWhenEmpty = "access_control_allow_origin";

}  // namespace

OptionList BuildOptionList(const ServerOptions& options) {
    OptionList list;
    list.texts_.reserve(std::size_t{2} * kOptionCount);
    for (const OptionField& option : FieldsInListOrder()) {
        const std::u16string& value = options.*option.field;
        if (value.empty() && std::strcmp(option.name, kPassedEvenWhenEmpty) != 0)
            continue;
        list.texts_.emplace_back(option.name);
        list.texts_.push_back(Utf16ToUtf8(value));
    }
    // Pointers are taken only once every text is in place: the vector no longer moves.
    list.slots_.assign(2 * kOptionCount + 3, nullptr);
    for (std::size_t i = 0; i < list.texts_.size(); ++i) {
        list.slots_[i] = list.texts_[i].c_str();
    }
    return list;
}

std::vector<std::string> OptionNamesInListOrder() {
    std::vector<std::string> names;
    for (const OptionField& option : FieldsInListOrder()) names.emplace_back(option.name);
    return names;
}

}  // namespace fernhollow
