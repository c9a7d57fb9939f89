// The settings of one program that are not CivetWeb options: one record, filled by the
// source fernhollow_add_program generates from its keywords, read by the host and the
// server. A program made with the function gets what a desktop app's user expects; the
// demo programs pass the keywords that keep their fixed exchange. The record's own
// defaults are that fixed exchange, so a ServerConfig filled by hand behaves as before.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace fernhollow {

struct ProgramSettings {
    // ALLOW_ORIGINS: origins besides the program's own ("https://app.example",
    // "http://127.0.0.1:5173") whose pages may read the program's answers and send it
    // requests that change state. Serialised form: scheme://host[:port], no path.
    std::vector<std::string> allowedOrigins;
    // ALLOWED_HOSTS: host names besides IP literals, localhost and the machine's own
    // names that requests may address in their Host header.
    std::vector<std::string> allowedHosts;

    // A path the site does not have. true: "404 Not Found" with the site's 404.html, else
    // a short page of ours; the development build then serves its folder as the pack is
    // served (the same statuses and heads, no folder listings). false (MISSING_PATH_CLOSES):
    // nothing is written and the connection closes; the development build leaves the
    // folder to CivetWeb.
    bool answerMissingPaths = false;
    // FIXED_HEAD: every file is answered whole with the one fixed head (200, Connection:
    // close, Content-Length, the fixed table's Content-Type, Cache-Control: no-cache), and
    // a HEAD with head and body. false: the maintained content types, an entity tag with
    // 304 for a matching If-None-Match, a HEAD without body, one byte range (206, 416), and
    // kept-alive connections (file_answer.h).
    bool fixedHead = true;
    // Without FIXED_HEAD (and only then): a whole file goes to a client that accepts gzip
    // as the pack stores it, its deflate data framed as gzip (Content-Encoding: gzip), once
    // the entry's check at the start has passed. false: always the inflated bytes.
    bool storedCompression = false;
    // FALLBACK: the site file ("index.html", '/' separators) that a browser's navigation
    // to a path the site lacks gets with 200, for pages that route by the address; "" none.
    std::string fallbackPage;
    // Without FIXED_HEAD: how long a stored file other than a page (HTML) may be reused from
    // the client's cache without asking (Cache-Control: private, max-age); pages are always
    // revalidated (no-cache, 304). The host sets it only where its window drops its HTTP
    // cache at each start, so a rebuilt program never shows old files in its window. 0:
    // every answer no-cache.
    std::uint32_t cacheMaxAgeSeconds = 0;

    // No PORTS: the program listens on 127.0.0.1 only, on a port of its own that stays
    // the same from run to run (remembered in the user's config folder); the window
    // opens the port bound. false: listening_ports and the start address as given.
    bool portOfItsOwn = false;
    // Without MULTIPLE_INSTANCES: a second launch by the same user brings the running
    // program's window to the front and ends with 0.
    bool singleInstance = false;
    // START_FAILURE_MESSAGE: the start failure box's text; "" shows the reason.
    std::u16string startFailureMessage = u"Cant start Server";
    // START_FAILURE_EXIT_CODE: the exit code after the start failure box.
    int startFailureExitCode = 0;

    // SIZE: the window's client size at its first start.
    std::int32_t windowWidth = 1024;
    std::int32_t windowHeight = 600;
    // Without FIXED_SIZE: the user's last size and position come back at the next start.
    bool rememberWindow = false;
    // Without TITLE: the window's title follows the page's document.title.
    bool titleFollowsPage = false;
    // Without EPHEMERAL: the page's storage (localStorage, IndexedDB, cookies, cache)
    // persists across runs in the user's data folder.
    bool persistentStorage = false;
};

// The serving fields that fernhollow_add_program's keywords FIXED_HEAD and
// MISSING_PATH_CLOSES decide, set as the generated source of every program sets them:
// without FIXED_HEAD, stored compression as well.
void SetServingKeywords(ProgramSettings& settings, bool fixedHead, bool missingPathCloses);

}  // namespace fernhollow
