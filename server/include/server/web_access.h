// Which requests the program answers, and what other web pages may do with it.
//
// Host names: a request must address the program by an IP literal, localhost, the
// machine's own name or a name the program allows. Any other name is what a page sends
// whose DNS name an attacker has pointed at this machine (DNS rebinding); it gets 421.
//
// Origins: a request that can change state (POST, PUT, PATCH, DELETE) sent by a page of
// another origin gets 403 before any hook runs. No answer carries Access-Control-*
// headers and no cross-origin pre-check is approved, except for the origins the program
// allows (ProgramSettings::allowedOrigins), which are named one by one, never as "*".
//
// Everything here is plain text work on what the dispatcher reads from the request; the
// dispatcher writes the answers.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "server/program_settings.h"

namespace fernhollow {

struct ListeningPort {
    int port = 0;
    bool tls = false;
};

// The rules of one running server; built once at start, only read by the requests.
struct WebAccess {
    std::vector<ListeningPort> ports;         // what the server listens on
    std::vector<std::string> machineNames;    // the host name and its .local form, lower case
    bool beyondLoopback = false;              // the machine's names are own origins too
    std::vector<std::string> allowedHosts;    // lower case
    std::vector<std::string> allowedOrigins;  // serialised, lower case
};

// An origin in parts: scheme "http" or "https", host in lower case (an IPv6 literal with
// its brackets), port explicit or the scheme's default.
struct Origin {
    std::string scheme;
    std::string host;
    int port = 0;
};

// "scheme://host[:port]" of http or https, nothing after it. nullopt for anything else,
// "null" included (sandboxed frames and file:// pages send it).
std::optional<Origin> ParseOrigin(std::string_view text);

// The origin of an absolute http(s) URL, as a Referer carries it.
std::optional<Origin> OriginOfUrl(std::string_view url);

// scheme://host[:port], the port left out when it is the scheme's default.
std::string SerialiseOrigin(const Origin& origin);

// The host of a Host header value, without its port, in lower case and without a
// trailing dot; "" when the value is empty or malformed.
std::string HostOfHeader(std::string_view value);

// A dotted-quad IPv4 literal, or an IPv6 literal in brackets.
bool IsIpLiteral(std::string_view host);

// Whether a listening_ports value reaches beyond loopback: an entry without an address,
// or with one other than 127.x.y.z and [::1].
bool ListensBeyondLoopback(std::string_view listeningPorts);

// The rules for a server listening as listeningPorts says on the bound ports, on a
// machine called machineName ("" when unknown).
WebAccess MakeWebAccess(const ProgramSettings& settings, std::string_view listeningPorts,
                        const std::vector<ListeningPort>& bound, std::string_view machineName);

// What of a request the rules look at. Absent headers are nullopt.
struct RequestFacts {
    std::string_view method;
    std::string_view httpVersion;  // "1.0", "1.1"
    int hostHeaders = 0;           // how many Host headers came
    std::string_view host;         // the (only) Host header's value
    std::optional<std::string_view> origin;
    std::optional<std::string_view> referer;
    bool preflight = false;  // OPTIONS with Origin and Access-Control-Request-Method
};

struct AccessVerdict {
    int refusal = 0;                // 400, 421 or 403: answer that status and nothing else
    bool approvePreflight = false;  // a pre-check of an allowed origin
    std::string corsOrigin;         // the allowed origin to name in the answer, else ""
};

AccessVerdict CheckAccess(const WebAccess& access, const RequestFacts& request);

}  // namespace fernhollow
