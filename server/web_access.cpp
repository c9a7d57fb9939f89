/*
 * Decides whether a request is refused, from the host it names and the page it says it comes from.
 * MakeWebAccess turns the settings, the bound ports and the machine's name into lists, and
 * CheckAccess puts the request's headers through the same parsers and compares plain strings. That
 * works only while both sides keep one normal form: hosts in lower case without a trailing dot,
 * origins in lower case without a default port. The Host is judged first, because its normalised
 * name then helps to recognise the program's own origin.
 */
#include "server/web_access.h"

#include <algorithm>
#include <cctype>
#include <charconv>

namespace fernhollow {
namespace {

std::string Lower(std::string_view text) {
    std::string lower(text);
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return lower;
}

// Only text is lowered, so prefix has to be given in lower case or it never matches.
bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && Lower(text.substr(0, prefix.size())) == prefix;
}

bool Contains(const std::vector<std::string>& list, std::string_view item) {
    return std::find(list.begin(), list.end(), item) != list.end();
}

int DefaultPort(std::string_view scheme) {
    return scheme == "https" ? 443 : 80;
}

// A port of one to five digits, 1 to 65535.
std::optional<int> ParsePort(std::string_view text) {
    int port = 0;
    // Five digits keep the value at 99999 or less, well inside an int. The minus sign is refused
    // here because from_chars would accept it.
    if (text.empty() || text.size() > 5 || text.front() == '-')
        return std::nullopt;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), port);
    // from_chars stops at the first character that is no digit, so "80x" yields 80 with end short
    // of the text; comparing end refuses it.
    if (error != std::errc() || end != text.data() + text.size() || port < 1 || port > 65535)
        return std::nullopt;
    return port;
}

// host[:port] or [v6][:port]: the host (brackets kept) and the port text ("" without one).
// False when the brackets do not close or something follows them but a port.
bool SplitHostPort(std::string_view authority, std::string_view& host, std::string_view& port) {
    if (!authority.empty() && authority.front() == '[') {
        const std::size_t close = authority.find(']');
        if (close == std::string_view::npos)
            return false;
        host = authority.substr(0, close + 1);
        const std::string_view rest = authority.substr(close + 1);
        if (!rest.empty() && rest.front() != ':')
            return false;
        port = rest.empty() ? rest : rest.substr(1);
        // "[::1]" passes with an empty port, while "[::1]:" fails: a colon must be followed by
        // something.
        return !port.empty() || rest.empty();
    }
    // Without a colon the position is npos, and substr then takes the whole text as the host.
    const std::size_t colon = authority.rfind(':');
    host = authority.substr(0, colon);
    port = colon == std::string_view::npos ? std::string_view() : authority.substr(colon + 1);
    return colon == std::string_view::npos || !port.empty();
}

bool IsIpv4Literal(std::string_view host) {
    int parts = 0;
    for (;;) {
        const std::size_t dot = host.find('.');
        const std::string_view part = host.substr(0, dot);
        int value = 0;
        const auto [end, error] = std::from_chars(part.data(), part.data() + part.size(), value);
        if (part.empty() || part.size() > 3 || part.front() == '-' || error != std::errc() ||
            end != part.data() + part.size() || value > 255 || ++parts > 4)
            return false;
        if (dot == std::string_view::npos)
            return parts == 4;
        host.remove_prefix(dot + 1);
    }
}

// Hex digits, colons and the dots of an embedded IPv4 tail: never a DNS name.
bool IsIpv6Literal(std::string_view host) {
    // The shortest literal is "[::]", four characters long.
    if (host.size() < 4 || host.front() != '[' || host.back() != ']')
        return false;
    const std::string_view inner = host.substr(1, host.size() - 2);
    const bool allowed = std::all_of(inner.begin(), inner.end(), [](char c) {
        return std::isxdigit(static_cast<unsigned char>(c)) || c == ':' || c == '.';
    });
    return allowed && std::count(inner.begin(), inner.end(), ':') >= 2;
}

// A fully qualified "example.com." names the same host as "example.com"; one dot is removed, no
// more.
std::string_view WithoutTrailingDot(std::string_view host) {
    if (!host.empty() && host.back() == '.')
        host.remove_suffix(1);
    return host;
}

// Expects host as HostOfHeader returns it. Any address literal passes, not just the machine's own,
// since only a name can be rebound to another address through DNS.
bool HostIsOurs(const WebAccess& access, const std::string& host) {
    return IsIpLiteral(host) || host == "localhost" || Contains(access.machineNames, host) ||
           Contains(access.allowedHosts, host);
}

// An origin of the program's own: one of its listening ports with the port's scheme, on
// a loopback name, on the machine's names where the program listens beyond loopback, or
// on the very host the request was sent to (the machine's address as a peer on the
// network uses it).
bool OriginIsOurs(const WebAccess& access, const Origin& origin, const std::string& requestHost) {
    // Port and scheme must match in the same entry: an http origin on a port that listens with TLS
    // is not ours.
    const bool tls = origin.scheme == "https";
    const bool port =
        std::any_of(access.ports.begin(), access.ports.end(),
                    [&](const ListeningPort& p) { return p.port == origin.port && p.tls == tls; });
    if (!port)
        return false;
    const std::string host(WithoutTrailingDot(origin.host));
    return host == "127.0.0.1" || host == "[::1]" || host == "localhost" ||
           (access.beyondLoopback && Contains(access.machineNames, host)) ||
           (!requestHost.empty() && host == requestHost);
}

bool ChangesState(std::string_view method) {
    return method == "POST" || method == "PUT" || method == "PATCH" || method == "DELETE";
}

}  // namespace

std::optional<Origin> ParseOrigin(std::string_view text) {
    Origin origin;
    if (StartsWithNoCase(text, "http://")) {
        origin.scheme = "http";
    } else if (StartsWithNoCase(text, "https://")) {
        origin.scheme = "https";
    } else {
        return std::nullopt;
    }
    const std::string_view authority = text.substr(origin.scheme.size() + 3);
    if (authority.find_first_of("/?#@ \t") != std::string_view::npos)
        return std::nullopt;
    std::string_view host;
    std::string_view port;
    if (!SplitHostPort(authority, host, port) || host.empty())
        return std::nullopt;
    origin.host = Lower(host);
    if (port.empty()) {
        origin.port = DefaultPort(origin.scheme);
    } else if (const std::optional<int> number = ParsePort(port)) {
        origin.port = *number;
    } else {
        return std::nullopt;
    }
    return origin;
}

std::optional<Origin> OriginOfUrl(std::string_view url) {
    const std::size_t scheme = url.find("://");
    if (scheme == std::string_view::npos)
        return std::nullopt;
    std::string_view authority = url.substr(scheme + 3);
    // The path, query and fragment go first, so that an "@" inside them is not mistaken for the
    // end of the user information.
    authority = authority.substr(0, authority.find_first_of("/?#"));
    if (const std::size_t at = authority.rfind('@'); at != std::string_view::npos)
        authority.remove_prefix(at + 1);
    std::string origin(url.substr(0, scheme + 3));
    origin += authority;
    return ParseOrigin(origin);
}

// Leaves out a default port, as browsers do in the Origin header. The result serves both as the
// key in allowedOrigins and as the corsOrigin of a verdict.
std::string SerialiseOrigin(const Origin& origin) {
    std::string text = origin.scheme + "://" + origin.host;
    if (origin.port != DefaultPort(origin.scheme))
        text += ":" + std::to_string(origin.port);
    return text;
}

// Returns an empty string for a value that cannot be used, which CheckAccess answers with 400. The
// port must be valid but is dropped: "Example.COM.:8080" gives "example.com".
std::string HostOfHeader(std::string_view value) {
    std::string_view host;
    std::string_view port;
    if (value.empty() || value.find_first_of("/?#@ \t") != std::string_view::npos ||
        !SplitHostPort(value, host, port) || (!port.empty() && !ParsePort(port)))
        return {};
    return Lower(WithoutTrailingDot(host));
}

bool IsIpLiteral(std::string_view host) {
    return IsIpv4Literal(host) || IsIpv6Literal(host);
}

bool ListensBeyondLoopback(std::string_view listeningPorts) {
    while (!listeningPorts.empty()) {
        const std::size_t comma = listeningPorts.find(',');
        std::string_view entry = listeningPorts.substr(0, comma);
        listeningPorts =
            comma == std::string_view::npos ? std::string_view() : listeningPorts.substr(comma + 1);
        while (!entry.empty() && std::isspace(static_cast<unsigned char>(entry.front())))
            entry.remove_prefix(1);
        while (!entry.empty() && std::isspace(static_cast<unsigned char>(entry.back())))
            entry.remove_suffix(1);
        if (entry.empty())
            continue;
        // The last colon is the one before the port, since an IPv6 address has colons of its own:
        // "[::1]:8080" gives "[::1]".
        const std::size_t colon = entry.rfind(':');
        if (colon == std::string_view::npos)
            return true;  // a port alone, or "+port": every interface
        const std::string_view address = entry.substr(0, colon);
        if (address != "[::1]" && address.substr(0, 4) != "127.")
            return true;
    }
    return false;
}

WebAccess MakeWebAccess(const ProgramSettings& settings, std::string_view listeningPorts,
                        const std::vector<ListeningPort>& bound, std::string_view machineName) {
    WebAccess access;
    access.ports = bound;
    access.beyondLoopback = ListensBeyondLoopback(listeningPorts);
    const std::string name = Lower(WithoutTrailingDot(machineName));
    // localhost needs no entry, as HostIsOurs and OriginIsOurs accept it by themselves.
    if (!name.empty() && name != "localhost") {
        access.machineNames.push_back(name);
        // The first label with ".local" is the name multicast DNS uses: "box.example.org" adds
        // "box.local", while "box.local" is not added twice.
        const std::string local = name.substr(0, name.find('.')) + ".local";
        if (local != name)
            access.machineNames.push_back(local);
    }
    for (const std::string& host : settings.allowedHosts)
        access.allowedHosts.push_back(Lower(WithoutTrailingDot(host)));
    for (const std::string& text : settings.allowedOrigins) {
        if (const std::optional<Origin> origin = ParseOrigin(text))
            access.allowedOrigins.push_back(SerialiseOrigin(*origin));
    }
    return access;
}

AccessVerdict CheckAccess(const WebAccess& access, const RequestFacts& request) {
    AccessVerdict verdict;
    // HTTP/1.1 requires exactly one Host; HTTP/1.0 may leave it out (rebinding needs a
    // name, and no browser sends a request without one).
    std::string host;
    if (request.hostHeaders > 1 || (request.hostHeaders == 1 && request.host.empty()) ||
        (request.hostHeaders == 0 && request.httpVersion != "1.0")) {
        verdict.refusal = 400;
        return verdict;
    }
    if (request.hostHeaders == 1) {
        host = HostOfHeader(request.host);
        if (host.empty()) {
            verdict.refusal = 400;
            return verdict;
        }
        if (!HostIsOurs(access, host)) {
            verdict.refusal = 421;
            return verdict;
        }
    }

    // The page's origin: its Origin header, else the origin of its Referer. A header that
    // is there but names no http(s) origin ("null") stands for another origin.
    bool sent = false;
    std::optional<Origin> origin;
    if (request.origin) {
        sent = true;
        origin = ParseOrigin(*request.origin);
    } else if (request.referer) {
        sent = true;
        origin = OriginOfUrl(*request.referer);
    }
    const std::string serialised = origin ? SerialiseOrigin(*origin) : std::string();
    const bool allowed = origin && Contains(access.allowedOrigins, serialised);
    // Only an Origin header earns a CORS answer; an allowed Referer merely lets the request
    // through.
    if (allowed && request.origin)
        verdict.corsOrigin = serialised;

    // A preflight is settled by allowedOrigins alone. The program's own origin gets no exception,
    // as a browser sends no preflight for a same-origin request.
    if (request.preflight) {
        if (verdict.corsOrigin.empty())
            verdict.refusal = 403;
        else
            verdict.approvePreflight = true;
        return verdict;
    }
    // A request with neither header passes, as does a method that changes nothing. "Origin: null"
    // counts as sent but parses to no origin, so a POST with it gets 403.
    if (ChangesState(request.method) && sent && !allowed &&
        !(origin && OriginIsOurs(access, *origin, host)))
        verdict.refusal = 403;
    return verdict;
}

}  // namespace fernhollow
