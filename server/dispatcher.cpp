#include "server/dispatcher.h"

#include <civetweb_ext.h>
#include <libdeflate.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <optional>
#include <string_view>

#include "answer_policy.h"
#include "content_types.h"
#include "dispatcher_internal.h"
#include "file_answer.h"
#include "media_types.h"
#include "pack/pack_archive.h"
#include "platform/file_system.h"
#include "platform/message_box.h"
#include "platform/path_text.h"
#include "platform/program_folder.h"
#include "platform/shutdown.h"
#include "platform/text.h"
#include "server/bridge_internal.h"
#include "server/browser_emulation.h"
#include "server/request_data.h"
#include "server/server_config.h"
#include "server/web_access.h"
#include "stored_site.h"

namespace fernhollow {
namespace {

// The head lines after the fixed ones of the answers this front end writes while the
// request is handled on this thread (the hooks' SendDataOrFile included): the allowed
// origin's, and in a program of one's own the Date. A program of one's own that allows
// other origins says Vary: Origin on every answer, so that a cache never gives one
// origin's answer (with or without Access-Control-Allow-Origin) to a request from another;
// the fixed exchange names Vary only beside an allowed origin (its answers say no-cache
// and carry no validator: a cache never reuses one without fetching it anew).
thread_local std::string corsHeaderLines;
thread_local bool datedAnswers = false;

class AnswerScope {
  public:
    AnswerScope(const std::string& origin, const ProgramSettings& program) {
        if (!origin.empty())
            corsHeaderLines = "Access-Control-Allow-Origin: " + origin + "\r\nVary: Origin\r\n";
        else if (!program.fixedHead && !program.allowedOrigins.empty())
            corsHeaderLines = "Vary: Origin\r\n";
        datedAnswers = !program.fixedHead;
    }
    ~AnswerScope() {
        corsHeaderLines.clear();
        datedAnswers = false;
    }
    AnswerScope(const AnswerScope&) = delete;
    AnswerScope& operator=(const AnswerScope&) = delete;
};

// The scope's head lines as an answer is made.
std::string ScopeLines() {
    return datedAnswers ? corsHeaderLines + DateLine() : corsHeaderLines;
}

// The extra head lines of an answer of a program of one's own, decided as its head is
// made: the scope's, then how the connection goes on (Connection: close when the answer
// is its connection's last, AnswerEndsConnection).
std::string OwnExtraLines(mg_connection* connection) {
    return ScopeLines() + ConnectionLine(connection, AnswerEndsConnection(connection));
}

// The linked-in image holds no records: nothing can be served. mg_stop would wait for
// every worker thread, this one included, so the process is ended from here once the
// emulation value is gone; EndProcess runs the program's shutdown hook and exits with 0.
[[noreturn]] void FailCatchArchive() {
    ShowMessageBox(u"Quoddle", u"Failed to Catch Archive", MessageBoxButtons::Ok);
    ClearBrowserEmulation();
    EndProcess();
}

// Disk branches: the file below the site folder, or 404 (nothing written) for a path
// that would leave it. Whatever mg_send_file does, the request counts as handled.
int SendSiteFile(mg_connection* connection, const ServerConfig& config,
                 const std::u16string& path) {
    const std::string file =
        config.siteParentFolder.empty()
            ? SiteFilePath(config.siteRoot, path)
            : SiteFilePath(Utf16ToUtf8(config.siteParentFolder), config.siteRoot, path);
    if (file.empty())
        return 404;
    mg_send_file(connection, file.c_str());
    return 200;
}

// Appends the components of text to out, '/' before each. False for a ".." component
// or a NUL character.
bool AppendComponents(const std::u16string& text, std::u16string& out) {
    if (PathLeavesItsFolder(text))
        return false;
    for (const std::u16string_view part : SplitPath(text)) {
        if (!part.empty() && part != u".") {
            out += u'/';
            out += part;
        }
    }
    return true;
}

bool SameNameNoCase(const char* a, const char* b) {
    for (; *a != '\0' && *b != '\0'; ++a, ++b) {
        if (std::tolower(static_cast<unsigned char>(*a)) !=
            std::tolower(static_cast<unsigned char>(*b)))
            return false;
    }
    return *a == *b;
}

// The first header of that name (compared without case), or nullopt.
std::optional<std::string_view> Header(const mg_request_info& info, const char* name) {
    const int count = std::min(info.num_headers, MG_MAX_HEADERS);
    for (int i = 0; i < count; ++i) {
        const mg_header& header = info.http_headers[i];
        if (header.name != nullptr && SameNameNoCase(header.name, name))
            return std::string_view(header.value != nullptr ? header.value : "");
    }
    return std::nullopt;
}

// Every header of that name as one list, the lines in order (a list may be sent in
// several): the only line's value as it is, else the lines joined with ", " in joined.
std::optional<std::string_view> HeaderList(const mg_request_info& info, const char* name,
                                           std::string& joined) {
    std::optional<std::string_view> list;
    int lines = 0;
    const int count = std::min(info.num_headers, MG_MAX_HEADERS);
    for (int i = 0; i < count; ++i) {
        const mg_header& header = info.http_headers[i];
        if (header.name == nullptr || !SameNameNoCase(header.name, name))
            continue;
        const std::string_view value(header.value != nullptr ? header.value : "");
        if (++lines == 1) {
            list = value;
            continue;
        }
        if (lines == 2)
            joined = *list;
        joined.append(", ").append(value);
        list = joined;
    }
    return list;
}

RequestFacts FactsOf(const mg_request_info& info) {
    RequestFacts facts;
    facts.method = info.request_method != nullptr ? info.request_method : "";
    facts.httpVersion = info.http_version != nullptr ? info.http_version : "";
    const int count = std::min(info.num_headers, MG_MAX_HEADERS);
    for (int i = 0; i < count; ++i) {
        const mg_header& header = info.http_headers[i];
        if (header.name != nullptr && SameNameNoCase(header.name, "Host")) {
            ++facts.hostHeaders;
            facts.host = header.value != nullptr ? header.value : "";
        }
    }
    facts.origin = Header(info, "Origin");
    facts.referer = Header(info, "Referer");
    facts.preflight = facts.method == "OPTIONS" && facts.origin &&
                      Header(info, "Access-Control-Request-Method").has_value();
    return facts;
}

// A refusal: the status with an empty body, and the connection closed after it. A body
// the peer declared larger than a POST may be is not read first.
int Refuse(mg_connection* connection, const mg_request_info& info, int status, bool dated) {
    const std::string response = RefusalResponse(status, dated ? DateLine() : "");
    WriteWhole(connection, response.data(), response.size());
    if (info.content_length > kMaxPostBodyBytes)
        fernhollow_close_after_request(connection);
    EndConnectionAfterAnswer(connection);
    return status;
}

// Header names as a pre-check lists them: letters, digits, '-', commas and blanks only.
std::string HeaderNameList(std::string_view names) {
    std::string list;
    for (const char c : names) {
        if (std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == ',' || c == ' ')
            list += c;
    }
    return list;
}

// The approval of an allowed origin's pre-check: its methods, the headers it asked for.
int ApprovePreflight(mg_connection* connection, const mg_request_info& info,
                     const std::string& origin, bool dated) {
    std::string response = "HTTP/1.1 204 No Content\r\nAccess-Control-Allow-Origin: " + origin +
                           "\r\nAccess-Control-Allow-Methods: GET, HEAD, POST, PUT, PATCH, "
                           "DELETE\r\n";
    if (const auto headers = Header(info, "Access-Control-Request-Headers")) {
        const std::string names = HeaderNameList(*headers);
        if (!names.empty())
            response += "Access-Control-Allow-Headers: " + names + "\r\n";
    }
    response +=
        "Access-Control-Max-Age: 600\r\nVary: Origin\r\nContent-Length: 0\r\n"
        "Connection: close\r\n";
    if (dated)
        response += DateLine();
    response += "\r\n";
    WriteWhole(connection, response.data(), response.size());
    EndConnectionAfterAnswer(connection);
    return 204;
}

// Writes head and body in one write, so a response costs one send; the status the
// write's result gives. No lock is taken: everything written here belongs to this request,
// and a lock held across a blocking socket write would let one peer that does not read
// stop every other response.
int WriteEntry(mg_connection* connection, const std::uint8_t* data, std::int32_t size,
               const std::u16string& contentType) {
    const std::string response = ResponseWithBody(contentType, data, size, ScopeLines());
    const int result = WriteWhole(connection, response.data(), response.size());
    EndConnectionAfterAnswer(connection);  // the fixed head says Connection: close
    return StatusOfWrite(result, 200);
}

// Where the lists a request sent in several lines are joined; it outlives the request's
// use of them.
struct JoinedLists {
    std::string ifNoneMatch;
    std::string acceptEncoding;
};

// What of the request a file's answer depends on.
FileRequest FileRequestOf(const mg_request_info& info, JoinedLists& lists) {
    FileRequest request;
    request.method = info.request_method != nullptr ? info.request_method : "";
    request.ifNoneMatch = HeaderList(info, "If-None-Match", lists.ifNoneMatch);
    request.range = Header(info, "Range");
    request.ifRange = Header(info, "If-Range");
    request.acceptEncoding = HeaderList(info, "Accept-Encoding", lists.acceptEncoding);
    return request;
}

// The pieces a stored entry is inflated and written in: what one answer holds of it.
constexpr std::size_t kPieceBytes = std::size_t{256} * 1024;

// The answer of a program of one's own for an entry that is damaged (its check failed) or
// cannot be handed over whole (2 GiB or more); a HEAD gets its head only (on a kept-alive
// connection a body would be read as the next answer).
int WriteDamaged(mg_connection* connection, bool withBody = true) {
    constexpr std::string_view kBody = "This file of the program is damaged.\n";
    std::string response =
        "HTTP/1.1 500 Internal Server Error\r\nContent-Length: " + std::to_string(kBody.size()) +
        "\r\nContent-Type: text/plain; charset=utf-8\r\nCache-Control: "
        "no-store\r\n" +
        OwnExtraLines(connection) + "\r\n";
    if (withBody)
        response += kBody;
    return StatusOfWrite(WriteWhole(connection, response.data(), response.size()), 500);
}

// The entry's stored deflate data as one gzip member after the head, nothing inflated.
int WriteGzip(mg_connection* connection, const StoredSite& site, const StoredSite::Entry& entry,
              const FilePlan& plan) {
    std::string response = plan.head;
    if (plan.length == 0)
        return StatusOfWrite(WriteWhole(connection, response.data(), response.size()), plan.status);
    const IndexRecord& record = site.Record(entry.from);
    const DeflateSpan deflate =
        DeflateDataOf(site.image() + record.startOffset,
                      static_cast<std::size_t>(record.endOffset - record.startOffset));
    const std::string trailer = GzipTrailer(entry.crc, entry.size);
    response += GzipHeader();
    if (deflate.size <= kPieceBytes) {  // one write, one send
        response.append(reinterpret_cast<const char*>(deflate.data), deflate.size);
        response += trailer;
        return StatusOfWrite(WriteWhole(connection, response.data(), response.size()), plan.status);
    }
    int result = WriteWhole(connection, response.data(), response.size());
    if (result > 0)
        result = WriteWhole(connection, deflate.data, deflate.size);
    if (result > 0)
        result = WriteWhole(connection, trailer.data(), trailer.size());
    return StatusOfWrite(result, plan.status);
}

// The identity bytes of the plan, inflated piece by piece: the head goes with the first
// piece, so a damaged entry found before it gets the damaged answer; one found later (a
// record's CRC-32 is checked before its last bytes go) closes the connection short of
// the length the head gave.
int StreamIdentity(mg_connection* connection, StoredSite& site, const StoredSite::Entry& entry,
                   const FilePlan& plan, std::uint8_t* buffer) {
    EntryReader reader(site, entry);
    if (!reader.Skip(plan.first, buffer, std::min<std::size_t>(kPieceBytes, entry.size)))
        return WriteDamaged(connection);
    std::uint64_t left = plan.length;
    const std::int64_t first =
        reader.Read(buffer, static_cast<std::size_t>(std::min<std::uint64_t>(kPieceBytes, left)));
    if (first < 0) {
        site.Note(entry, false, false);
        return WriteDamaged(connection);
    }
    std::string response = plan.head;
    response.append(reinterpret_cast<const char*>(buffer), static_cast<std::size_t>(first));
    left -= static_cast<std::uint64_t>(first);
    int result = WriteWhole(connection, response.data(), response.size());
    response = std::string();
    while (result > 0 && left > 0) {
        const std::int64_t got = reader.Read(
            buffer, static_cast<std::size_t>(std::min<std::uint64_t>(kPieceBytes, left)));
        if (got <= 0) {
            site.Note(entry, false, false);
            fernhollow_close_after_request(connection);
            return 500;
        }
        result = WriteWhole(connection, buffer, static_cast<std::size_t>(got));
        left -= static_cast<std::uint64_t>(got);
    }
    // The whole entry read: the check at the start need not read it again.
    if (result > 0 && plan.first == 0 && plan.length == entry.size)
        site.Note(entry, reader.Read(buffer, 0) == 0, reader.exact());
    return StatusOfWrite(result, plan.status);
}

// Whether the answer to a request with a Range reads the entry whole from its first byte
// (a range of all of it, bytes=0- as a media element first asks, or several ranges, which
// get the whole entry): it is then checked as it goes, as a whole answer is, and need not
// wait for a check of its own. A range answer never takes the gzip form.
bool RangeReadsWholeEntry(const FileRequest& request, int status, const MediaType& type,
                          const StoredSite::Entry& entry) {
    const FilePlan plan =
        PlanFileAnswer(request, status, type, entry.size, entry.crc, GzipForm{}, 0, "");
    return !plan.gzip && entry.size > 0 && plan.first == 0 && plan.length == entry.size;
}

// One stored entry as a program of one's own answers it (file_answer.h).
int WriteStoredFile(mg_connection* connection, const ServerConfig& config,
                    const mg_request_info& info, const StoredSite::Entry& entry,
                    const std::u16string& typePath, int status) {
    StoredSite& site = *config.storedSite;
    JoinedLists lists;
    const FileRequest request = FileRequestOf(info, lists);
    const bool head = request.method == "HEAD";
    if (site.StateOf(entry) == StoredSite::Check::Damaged)
        return WriteDamaged(connection, !head);
    const std::size_t room = static_cast<std::size_t>(
        std::min<std::uint64_t>(kPieceBytes, std::max<std::uint64_t>(entry.size, 1)));
    // Only an answer that inflates takes a buffer (a gzip, 304 or 416 answer does not).
    std::unique_ptr<std::uint8_t[]> buffer;
    const auto piece = [&] {
        if (!buffer)
            buffer.reset(new std::uint8_t[room]);
        return buffer.get();
    };
    // A range, or a HEAD, relies on the check at the start: a pending entry is checked now,
    // unless the range reads it whole.
    const MediaType type = MediaTypeFor(typePath);
    if ((request.range || head) && site.StateOf(entry) == StoredSite::Check::Pending &&
        (head || !RangeReadsWholeEntry(request, status, type, entry)) &&
        site.CheckNow(entry, piece(), room) == StoredSite::Check::Damaged)
        return WriteDamaged(connection, !head);
    GzipForm gzip;
    gzip.exists = config.program.storedCompression && entry.gzipForm;
    gzip.usable = gzip.exists && site.GzipUsable(entry);
    gzip.size = entry.gzipSize;
    const FilePlan plan =
        PlanFileAnswer(request, status, type, entry.size, entry.crc, gzip,
                       config.program.cacheMaxAgeSeconds, OwnExtraLines(connection));
    if (plan.gzip)
        return WriteGzip(connection, site, entry, plan);
    if (plan.length == 0)
        return StatusOfWrite(WriteWhole(connection, plan.head.data(), plan.head.size()),
                             plan.status);
    return StreamIdentity(connection, site, entry, plan, piece());
}

// The bridge's page script for a page that includes it itself: the WebBrowser control
// cannot be given it before the page's scripts. It carries nothing secret: its calls go
// through the window's own channel, which only the program's window has (and in the
// window of a GTK program, which has the script already, it does nothing).
constexpr std::string_view kBridgeScriptPath = "/_fernhollow/bridge.js";

int WriteBridgeScript(mg_connection* connection) {
    const std::string script = BridgeScript(kControlPostExpression);
    return WriteEntry(connection, reinterpret_cast<const std::uint8_t*>(script.data()),
                      static_cast<std::int32_t>(script.size()), u"text/javascript; charset=utf-8");
}

// The site's files for one request: entries of the linked-in pack or, in a development
// build of a program that answers missing paths itself, files of the site folder read as
// the pack's entries are, so both builds answer alike. Paths are "\\dir\\name" below the
// site root.
class SiteReader {
  public:
    explicit SiteReader(const ServerConfig& config) : config_(config) {}
    ~SiteReader() {
        Release();
        if (pack_ != nullptr)
            pack_->ops->FreePack(pack_);
    }
    SiteReader(const SiteReader&) = delete;
    SiteReader& operator=(const SiteReader&) = delete;

    // Opens path; false when the site has no such file. The bytes stay valid until the
    // next Open or the reader's end.
    bool Open(const std::u16string& path) {
        Release();
        if (config_.packData == nullptr)
            return ReadFromFolder(path);
        if (pack_ == nullptr) {
            pack_ = NewPackArchive(nullptr, nullptr, kQuietErrors);
            if (pack_ == nullptr)
                return false;  // out of memory: nothing can be served
        }
        if (!caught_) {
            if (pack_->ops->CatchPack(pack_, config_.packData, config_.packSize, kOnThisThread) ==
                0)
                FailCatchArchive();
            caught_ = true;
        }
        entry_ = pack_->ops->OpenEntry(pack_, config_.siteRoot + path);
        if (entry_ == nullptr)
            return false;
        data_ = pack_->ops->EntryHandleData(pack_, entry_);
        size_ = pack_->ops->EntryHandleSize(pack_, entry_);
        // The handle holds its own copy: the pack's inflated block goes now rather than
        // with the reader, so an answer holds the entry twice (handle, response) at most,
        // not three times. A later Open catches the pack again (the index is shared).
        pack_->ops->ResetPack(pack_);
        caught_ = false;
        return true;
    }

    // Closes the open entry, once its bytes have been copied into the answer.
    void Close() { Release(); }

    const std::uint8_t* data() const { return data_; }
    std::int32_t size() const { return size_; }

  private:
    bool ReadFromFolder(const std::u16string& path) {
        const std::string file =
            config_.siteParentFolder.empty()
                ? SiteFilePath(config_.siteRoot, path)
                : SiteFilePath(Utf16ToUtf8(config_.siteParentFolder), config_.siteRoot, path);
        std::uint64_t length = 0;
        const File opened = file.empty() ? File() : OpenForReading(Utf8ToUtf16(file), &length);
        if (!opened.valid() || length > static_cast<std::uint64_t>(INT32_MAX))
            return false;
        bytes_.resize(static_cast<std::size_t>(length));
        if (opened.ReadAt(bytes_.data(), bytes_.size(), 0) != bytes_.size())
            return false;
        data_ = reinterpret_cast<const std::uint8_t*>(bytes_.data());
        size_ = static_cast<std::int32_t>(bytes_.size());
        return true;
    }

    // Closes the open entry; the pack object itself goes with the reader.
    void Release() {
        if (entry_ != nullptr)
            pack_->ops->CloseEntry(pack_, entry_);
        entry_ = nullptr;
        data_ = nullptr;
        size_ = 0;
    }

    const ServerConfig& config_;
    PackArchive* pack_ = nullptr;
    bool caught_ = false;  // the pack's index is read into pack_
    EntryHandle* entry_ = nullptr;
    std::string bytes_;  // a folder file's bytes
    const std::uint8_t* data_ = nullptr;
    std::int32_t size_ = 0;
};

// A browser's navigation: a GET (or HEAD) that names text/html in its Accept header (a
// fetch() or curl sends "*/*", which does not count).
bool IsNavigation(const mg_request_info& info) {
    const std::string_view method = info.request_method != nullptr ? info.request_method : "";
    const std::optional<std::string_view> accept = Header(info, "Accept");
    return (method == "GET" || method == "HEAD") && accept &&
           accept->find("text/html") != std::string_view::npos;
}

// Whether the path's last segment has no extension ("/notes/42", "/notes/"): a route of a
// page that reads its address, not a file.
bool LooksLikeARoute(const std::u16string& path) {
    const std::size_t slash = path.find_last_of(u"\\/");
    const std::u16string_view last =
        std::u16string_view(path).substr(slash == std::u16string::npos ? 0 : slash + 1);
    return last.find(u'.') == std::u16string_view::npos;
}

constexpr std::string_view kNotFoundPage =
    "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\"><title>Not Found</title>"
    "</head>\n<body><h1>Not Found</h1><p>This program has no page at this address.</p></body>"
    "</html>\n";

// One file of the site's answer, head and body, found (200) or the page for a missing
// path (404): with the fixed head, or as a program of one's own answers files
// (file_answer.h). typePath names the file for its content type.
FileAnswer SiteFileAnswer(mg_connection* connection, const ServerConfig& config,
                          const mg_request_info& info, const std::uint8_t* data, std::int32_t size,
                          const std::u16string& typePath, int status) {
    if (config.program.fixedHead) {
        const std::u16string type = status == 404 ? u"text/html" : ContentTypeFor(typePath);
        return {status, ResponseWithBody(type, data, size, corsHeaderLines,
                                         status == 404 ? "404 Not Found" : "200 OK")};
    }
    const std::size_t length = size > 0 ? static_cast<std::size_t>(size) : 0;
    // A folder's file has no stored CRC-32 (the development build): its tag is computed;
    // the page for a missing path takes none.
    const std::uint32_t crc = status == 200 ? libdeflate_crc32(0, data, length) : 0;
    JoinedLists lists;
    return AnswerFile(FileRequestOf(info, lists), status, MediaTypeFor(typePath), data, length, crc,
                      OwnExtraLines(connection));
}

// Writes an answer in one write; the status the write's result gives.
int WriteAnswer(mg_connection* connection, const FileAnswer& answer) {
    return StatusOfWrite(WriteWhole(connection, answer.bytes.data(), answer.bytes.size()),
                         answer.status);
}

// Writes the site's file at path with status, when the site has it (nullopt otherwise):
// a stored entry for a program of one's own with a pack, else through the reader.
std::optional<int> WriteIfPresent(mg_connection* connection, const ServerConfig& config,
                                  const mg_request_info& info, SiteReader& site,
                                  const std::u16string& path, int status) {
    if (config.storedSite != nullptr) {
        if (!config.storedSite->Load())
            FailCatchArchive();
        const StoredSite::Entry* entry = config.storedSite->Find(config.siteRoot + path);
        if (entry == nullptr)
            return std::nullopt;
        return WriteStoredFile(connection, config, info, *entry, path, status);
    }
    if (!site.Open(path))
        return std::nullopt;
    const FileAnswer answer =
        SiteFileAnswer(connection, config, info, site.data(), site.size(), path, status);
    site.Close();  // the answer has its own copy: the entry is not held across the write
    return WriteAnswer(connection, answer);
}

// A path the site does not have, for a program that answers it: the fallback page for a
// navigation to a route, else 404 with the site's 404.html or a page of ours.
int AnswerMissing(mg_connection* connection, const ServerConfig& config,
                  const mg_request_info& info, const std::u16string& path, SiteReader& site) {
    const ProgramSettings& program = config.program;
    const std::u16string fallback = WithBackslashes(u"\\" + Utf8ToUtf16(program.fallbackPage));
    if (!program.fallbackPage.empty() && IsNavigation(info) && LooksLikeARoute(path)) {
        if (const std::optional<int> status =
                WriteIfPresent(connection, config, info, site, fallback, 200))
            return *status;
    }
    if (const std::optional<int> status =
            WriteIfPresent(connection, config, info, site, u"\\404.html", 404))
        return *status;
    // Our own page says its charset; the fixed head's type has none.
    if (config.program.fixedHead) {
        return WriteAnswer(
            connection,
            {404, ResponseWithBody(u"text/html; charset=utf-8",
                                   reinterpret_cast<const std::uint8_t*>(kNotFoundPage.data()),
                                   static_cast<std::int32_t>(kNotFoundPage.size()), corsHeaderLines,
                                   "404 Not Found")});
    }
    return WriteAnswer(
        connection,
        SiteFileAnswer(connection, config, info,
                       reinterpret_cast<const std::uint8_t*>(kNotFoundPage.data()),
                       static_cast<std::int32_t>(kNotFoundPage.size()), u"\\404.html", 404));
}

// Serves the path from the site: "\\" is its index.html. A path it does not have gets
// 404 with nothing written, or, for a program that answers missing paths, AnswerMissing.
int ServeSite(mg_connection* connection, const ServerConfig& config, const mg_request_info& info,
              const std::u16string& path) {
    SiteReader site(config);
    const bool root = path == u"\\";
    const std::u16string file = root ? u"\\index.html" : path;
    // The fixed table has no row for the root's type: it is text/html.
    if (root && config.program.fixedHead && site.Open(file)) {
        const FileAnswer answer{
            200, ResponseWithBody(u"text/html", site.data(), site.size(), corsHeaderLines)};
        site.Close();
        return WriteAnswer(connection, answer);
    }
    if (!(root && config.program.fixedHead)) {
        if (const std::optional<int> status =
                WriteIfPresent(connection, config, info, site, file, 200))
            return *status;
    }
    if (!config.program.answerMissingPaths)
        return 404;
    return AnswerMissing(connection, config, info, path, site);
}
// The post hook for a POST (its body read first), then the query hook for a request with
// a query string; the status that ends the request, or nullopt to serve it on. A folder
// left to CivetWeb is sent after a hook that answered nothing.
std::optional<int> RunHooks(mg_connection* connection, const ServerConfig& server,
                            const mg_request_info& info, RequestData& request,
                            bool folderToCivetWeb) {
    bool headersFilled = false;
    if (request.method == u"POST") {
        FillRequestHeaders(info, request);
        headersFilled = true;
        const std::int32_t result = ReadPostBody(connection, request, server.postHandler);
        if (result != 0)
            return result;
        if (folderToCivetWeb)
            return SendSiteFile(connection, server, request.path);
    }
    if (info.query_string != nullptr && info.query_string[0] != '\0') {
        FillRequestQuery(info.query_string, request);
        if (server.queryHandler != nullptr) {
            if (!headersFilled)
                FillRequestHeaders(info, request);
            const std::int32_t result = server.queryHandler(connection, &request);
            if (result != 0)
                return result;
            if (folderToCivetWeb)
                return SendSiteFile(connection, server, request.path);
        }
    }
    return std::nullopt;
}
}  // namespace

std::string ResponseHead(std::int64_t contentLength, const std::u16string& contentType,
                         const std::string& extraLines, std::string_view status) {
    std::string head = "HTTP/1.1 ";
    head += status;
    head += "\r\nConnection: close\r\nContent-Length: ";
    head += std::to_string(contentLength);
    head += "\r\nContent-Type: ";
    head += Utf16ToUtf8(contentType);
    head += "\r\nCache-Control: no-cache\r\n";
    head += extraLines;
    head += "\r\n";
    return head;
}

std::string ResponseWithBody(const std::u16string& contentType, const std::uint8_t* data,
                             std::int32_t size, const std::string& extraLines,
                             std::string_view status) {
    const std::size_t length = size > 0 ? static_cast<std::size_t>(size) : 0;
    std::string response =
        ResponseHead(static_cast<std::int64_t>(length), contentType, extraLines, status);
    response.reserve(response.size() + length);
    if (length > 0)
        response.append(reinterpret_cast<const char*>(data), length);
    return response;
}

std::string RefusalResponse(int status, const std::string& extraLines) {
    const char* line = status == 400   ? "400 Bad Request"
                       : status == 421 ? "421 Misdirected Request"
                                       : "403 Forbidden";
    return std::string("HTTP/1.1 ") + line + "\r\nContent-Length: 0\r\nConnection: close\r\n" +
           extraLines + "\r\n";
}

std::string SiteFilePath(const std::u16string& siteRoot, const std::u16string& path) {
    return SiteFilePath(ProgramFolder(), siteRoot, path);
}

std::string SiteFilePath(const std::string& parentFolder, const std::u16string& siteRoot,
                         const std::u16string& path) {
    std::u16string relative;
    if (!AppendComponents(siteRoot, relative) || !AppendComponents(path, relative))
        return {};
    // relative begins with '/' (or is empty); the parent folder ends with one.
    std::string file = parentFolder;
    if (!relative.empty())
        file += Utf16ToUtf8(std::u16string_view(relative).substr(1));
    return file;
}

std::int32_t SendDataOrFile(mg_connection* connection, const std::u16string& name,
                            const std::uint8_t* data, std::int32_t size) {
    if (data == nullptr) {
        if (name.empty())
            return 0;
        const std::string file = ToFileSystemPath(name);
        mg_send_file(connection, file.c_str());
        return 1;
    }
    const std::int32_t length = size < 0 ? 0 : size;
    const std::string response = ResponseWithBody(ContentTypeFor(name), data, length, ScopeLines());
    const int result = WriteWhole(connection, response.data(), response.size());
    EndConnectionAfterAnswer(connection);  // the head says Connection: close
    // The caller learns the body's byte count, as if head and body had gone separately.
    return result > 0 ? length : result;
}

int DispatchRequest(mg_connection* connection, void* config) {
    const ServerConfig& server = *static_cast<const ServerConfig*>(config);
    const mg_request_info* info = mg_get_request_info(connection);
    if (info == nullptr)
        return 0;

    // Who may ask, before anything of the site or the hooks is reached.
    const AccessVerdict verdict = CheckAccess(server.access, FactsOf(*info));
    const bool dated = !server.program.fixedHead;
    if (verdict.refusal != 0)
        return Refuse(connection, *info, verdict.refusal, dated);
    if (verdict.approvePreflight)
        return ApprovePreflight(connection, *info, verdict.corsOrigin, dated);
    const AnswerScope scope(verdict.corsOrigin, server.program);

    // The headers go into the request only when a hook is to read them: most requests
    // reach none, and converting every header costs more than finding the file.
    RequestData request;
    FillRequestPath(*info, request);
    // A name cut short by a NUL is no name of the site.
    if (PathHadEncodedNul(*info)) {
        if (!server.program.answerMissingPaths)
            return 404;
        SiteReader site(server);
        return AnswerMissing(connection, server, *info, request.path, site);
    }
    // The program's routes answer first, with the body as sent.
    if (const RouteHandler* route =
            FindRoute(info->request_method != nullptr ? info->request_method : "",
                      info->local_uri != nullptr ? info->local_uri : ""))
        return AnswerWithRoute(connection, *info, *route, ScopeLines(),
                               server.program.fixedHead || AnswerEndsConnection(connection));
    if (BridgeInUse() && info->local_uri != nullptr &&
        std::string_view(info->local_uri) == kBridgeScriptPath)
        return WriteBridgeScript(connection);

    // A development build that answers like its release build serves the folder itself;
    // otherwise the folder is CivetWeb's (mg_send_file, its document root).
    const bool folderToCivetWeb = server.packData == nullptr && !server.program.answerMissingPaths;

    if (const std::optional<int> status =
            RunHooks(connection, server, *info, request, folderToCivetWeb))
        return *status;

    if (folderToCivetWeb)
        return 0;
    return ServeSite(connection, server, *info, request.path);
}

}  // namespace fernhollow
