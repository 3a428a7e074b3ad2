/*
 * Answers short HTTP requests and feeds endless multipart streams, all from handlers on one
 * io_context. Accept makes a Connection per socket; it loops through ReadRequest, OnRequest and
 * Respond, or leaves that loop for good in StartStream and then alternates Write and Next. Publish
 * parks the newest parts under pendingMutex_ and posts Deliver, which takes them over on the
 * io_context and prods each stream. The other shared state has no lock, so handlers must not run
 * at the same time as one another.
 */
#include "http_server.h"

#include <fcntl.h>

#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>

#include <optional>
#include <vector>

#include "assets.h"
#include "view_state.h"

namespace hvserve {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

namespace {

// The page may load only itself, its scripts and styles, and its own frames.
const char* const kPagePolicy =
    "default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self' blob:; connect-src 'self'; "
    "base-uri 'none'; form-action 'none'; frame-ancestors 'none'";

// Host names of a loopback listener: localhost, 127.x.x.x and [::1], with or
// without a port. A browser sends the name it was pointed at, so a page of
// another site that points a name of its own at 127.0.0.1 is refused.
bool LoopbackHost(beast::string_view host) {
    std::string name(host.data(), host.size());
    if (name.empty()) return true;  // HTTP/1.0 without Host (HostError refuses it on HTTP/1.1)
    // Brackets come first because an IPv6 address contains colons, which the port search below
    // would cut at. For "[::1]:8080" the bracket closes at index 4, the rest is ":8080" and the
    // name compared is "[::1]".
    if (name[0] == '[') {
        size_t close = name.find(']');
        if (close == std::string::npos) return false;
        std::string rest = name.substr(close + 1);
        if (!rest.empty() && rest[0] != ':') return false;
        return name.substr(0, close + 1) == "[::1]";
    }
    size_t colon = name.find(':');
    if (colon != std::string::npos) {
        // A colon must be followed by digits only: "localhost:8080" is cut to "localhost", while
        // "localhost:" is refused.
        std::string port = name.substr(colon + 1);
        if (port.empty() || port.find_first_not_of("0123456789") != std::string::npos) return false;
        name = name.substr(0, colon);
    }
    if (name == "localhost") return true;
    if (name.compare(0, 4, "127.") != 0) return false;
    // Only digits and dots may follow, so a DNS name that merely begins with "127." and has
    // letters later is refused.
    return name.find_first_not_of("0123456789.") == std::string::npos;
}

// Why a request's Host headers are refused, or nullptr: HTTP/1.1 asks for
// exactly one Host header with a host name in it, and no version may send
// several (a proxy and the server could each read another one).
const char* HostError(const http::request<http::empty_body>& request) {
    // Counted over all fields, because indexing by name gives just the first Host header.
    const size_t hosts = request.count(http::field::host);
    if (hosts > 1) return "a request takes one Host header, not several\n";
    // The version is major times ten plus minor, so HTTP/1.0 is 10 and may come without Host.
    if (request.version() < 11) return nullptr;
    if (hosts == 0) return "an HTTP/1.1 request needs a Host header\n";
    if (request[http::field::host].empty())
        return "an HTTP/1.1 request needs a host name in its Host header\n";
    return nullptr;
}

constexpr int kStreamSendBuffer = 512 * 1024;

// Compares the whole path, case included, without its query. A null result sends the request on to
// the 404 answer.
const Asset* FindAsset(const std::string& path) {
    for (size_t i = 0; i < kAssetCount; ++i)
        if (path == kAssets[i].path) return &kAssets[i];
    return nullptr;
}

}  // namespace

// One client's socket, which serves requests one after another until it is closed or becomes a
// stream. Pending handlers own it through shared_from_this, and a stream is also owned by
// streams_. The server's connections_ map is keyed by the raw pointer and does not own it, so
// Close has to remove the entry before the object goes.
class Connection : public std::enable_shared_from_this<Connection> {
public:
    // The buffer's cap lies 1024 bytes above the header limit, which leaves the parser room to
    // reach its own limit first. server_ is declared first because the timer and the buffer are
    // initialised from it.
    Connection(HttpServer& server, tcp::socket socket)
        : server_(server), socket_(std::move(socket)), timer_(server.io_), buffer_(server.limits_.maxHeader + 1024) {}

    void Start() { ReadRequest(server_.limits_.readTimeout); }

    // Closing the socket makes pending operations finish with an error, and their handlers may
    // call Close again; closed_ is set first so that the later calls do nothing and the counters
    // drop once.
    void Close() {
        if (closed_) return;
        closed_ = true;
        beast::error_code ignored;
        socket_.shutdown(tcp::socket::shutdown_both, ignored);
        socket_.close(ignored);
        timer_.cancel();
        server_.connections_.erase(this);
        if (streaming_) {
            // The counters and the set are updated before StreamsChanged, which works out from
            // them what is still watched. The caller's own reference keeps this object alive after
            // the erase.
            server_.streams_.erase(shared_from_this());
            if (overview_) --server_.overviewStreams_;
            if (fisheye_) --server_.fisheyeStreams_;
            server_.StreamsChanged();
        }
    }

    // A stream client: writes the newest part it has not had, unless it is
    // still writing one.
    void Next() {
        // With a write in progress nothing is queued: the write's completion calls Next again,
        // which then picks the newest part. If part 5 is being written while 6 and 7 arrive, the
        // client gets 7 next and 6 is skipped.
        if (closed_ || writing_ || !streaming_) return;
        PartPtr part;
        if (fisheye_) {
            // The sent counters start at 0, so a part needs a sequence number of at least 1 to go
            // out. A new stream gets the part already stored without waiting for the next one.
            if (server_.fisheye_ && server_.fisheye_->seq > sentView_) {
                part = server_.fisheye_;
                sentView_ = part->seq;
            }
        } else if (overview_ && server_.overview_ && server_.overview_->seq > sentOverview_) {
            // A new overview goes before a new view; the view follows when this write completes
            // and Next runs again.
            part = server_.overview_;
            sentOverview_ = part->seq;
        } else if (server_.view_ && server_.view_->seq > sentView_) {
            part = server_.view_;
            sentView_ = part->seq;
        }
        if (!part) return;
        // The part is passed along as well as its bytes, since the buffer only points into it and
        // the server may replace its own reference during the write.
        Write(asio::buffer(part->bytes), part);
    }

private:
    // Closes the connection when the timer runs out before the operation it
    // guards is done.
    void Arm(std::chrono::milliseconds timeout) {
        // Setting a new expiry cancels the earlier wait, whose handler then gets an error and does
        // not close. A connection thus has one deadline at a time.
        timer_.expires_after(timeout);
        timer_.async_wait([self = shared_from_this()](beast::error_code ec) {
            if (!ec) self->Close();
        });
    }

    void ReadRequest(std::chrono::milliseconds timeout) {
        // A parser handles a single message, so each request gets a new one. buffer_ is kept,
        // because it may already hold the start of the next request.
        parser_.emplace();
        parser_->header_limit(static_cast<std::uint32_t>(server_.limits_.maxHeader));
        parser_->body_limit(0);
        // The deadline covers the whole request, not each read, so sending a few bytes now and
        // then does not extend it.
        Arm(timeout);
        http::async_read(socket_, buffer_, *parser_,
                         [self = shared_from_this()](beast::error_code ec, size_t) { self->OnRequest(ec); });
    }

    void OnRequest(beast::error_code ec) {
        // The timer may already have fired and closed the connection before this handler ran,
        // hence the test that follows.
        timer_.cancel();
        if (closed_) return;
        // A client that was too slow or went away: close. A malformed
        // request, one too large or with a body: a short answer, then close.
        if (ec) {
            // bad_method serves only to obtain the HTTP error category. Socket errors such as a
            // reset or a cancelled read belong to other categories and get no answer; nor do the
            // two HTTP errors that mean the client has ended its side.
            if (ec.category() != http::make_error_code(http::error::bad_method).category() ||
                ec == http::error::end_of_stream || ec == http::error::partial_message) {
                Close();
                return;
            }
            // After a parse error the start of the next request is unknown, so the connection
            // cannot be reused. The version may not have been parsed either, so the answer uses
            // HTTP/1.1.
            keepAlive_ = false;
            version_ = 11;
            if (ec == http::error::header_limit || ec == http::error::buffer_overflow)
                return Respond(http::status::request_header_fields_too_large, "request header too large\n");
            if (ec == http::error::unexpected_body || ec == http::error::body_limit)
                return Respond(http::status::payload_too_large, "requests here have no body\n");
            return Respond(http::status::bad_request, "malformed request\n");
        }
        const http::request<http::empty_body>& request = parser_->get();
        keepAlive_ = request.keep_alive();
        version_ = request.version();
        if (const char* error = HostError(request)) {
            keepAlive_ = false;
            return Respond(http::status::bad_request, error);
        }
        if (request.method() != http::verb::get) {
            // Not even HEAD: 404, and the connection closes (a HEAD client
            // would not expect the body).
            keepAlive_ = false;
            return Respond(http::status::not_found, "not found\n");
        }
        if (server_.loopbackOnly_ && !LoopbackHost(request[http::field::host]))
            return Respond(http::status::forbidden, "this server answers only to a loopback host name\n");
        std::string target(request.target().data(), request.target().size());
        size_t mark = target.find('?');
        // Without a question mark the position is npos and substr takes everything. "/state?x=1"
        // gives the path "/state" and the query "x=1"; nothing is percent-decoded here.
        std::string path = target.substr(0, mark);
        std::string query = mark == std::string::npos ? "" : target.substr(mark + 1);
        std::string body;
        int status = 0;
        if (path == "/stream") {
            bool overview = false;
            std::string error;
            // The query is checked before the limit, so a malformed one gets 400 even when the
            // server is full.
            if (!ParseStreamQuery(query, &overview, &error)) return Respond(http::status::bad_request, error + "\n");
            if (server_.streams_.size() >= server_.limits_.maxStreams) {
                keepAlive_ = false;
                return Respond(http::status::service_unavailable, "too many viewers; try again later\n");
            }
            return StartStream(overview, false);
        } else if (path == "/fisheye") {
            if (!query.empty()) return Respond(http::status::bad_request, "/fisheye takes no parameters\n");
            // Both kinds of stream count towards the same limit.
            if (server_.streams_.size() >= server_.limits_.maxStreams) {
                keepAlive_ = false;
                return Respond(http::status::service_unavailable, "too many viewers; try again later\n");
            }
            return StartStream(false, true);
        } else if (path == "/camera") {
            // The viewer fills body and returns the HTTP status; the shared Respond at the end
            // sends both.
            status = server_.viewer_.CameraJson(query, &body);
        } else if (path == "/fisheye.png") {
            std::string type;
            status = server_.viewer_.FisheyePng(query, &body, &type);
            // Returns directly because the viewer also chooses the content type.
            return Respond(static_cast<http::status>(status), std::move(body), type.c_str());
        } else if (path == "/state") {
            if (!query.empty()) return Respond(http::status::bad_request, "/state takes no parameters\n");
            status = server_.viewer_.State(&body, server_.streams_.size());
        } else if (path == "/control") {
            status = server_.viewer_.Control(query, &body, server_.streams_.size());
        } else if (path == "/point") {
            status = server_.viewer_.Point(query, &body, server_.streams_.size());
        } else if (path == "/frame.png") {
            std::string type;
            status = server_.viewer_.Still(query, &body, &type);
            return Respond(static_cast<http::status>(status), std::move(body), type.c_str());
        } else if (const Asset* asset = FindAsset(path)) {
            if (!query.empty()) return Respond(http::status::bad_request, path + " takes no parameters\n");
            return Respond(http::status::ok, std::string(reinterpret_cast<const char*>(asset->data), asset->size),
                           asset->type);
        } else {
            return Respond(http::status::not_found, "not found\n");
        }
        // A body with any status but 200 is labelled as plain text, so a client should look at the
        // status before parsing JSON.
        Respond(static_cast<http::status>(status), body, status == 200 ? "application/json" : "text/plain; charset=utf-8");
    }

    void Respond(http::status status, std::string body, const char* type = "text/plain; charset=utf-8") {
        // Held by a shared pointer that the completion handler captures, because async_write
        // refers to the message until the last byte is sent.
        auto response = std::make_shared<http::response<http::string_body>>(status, version_);
        response->set(http::field::server, "hemiview");
        response->set(http::field::content_type, type);
        response->set(http::field::cache_control, "no-store");
        response->set("X-Content-Type-Options", "nosniff");
        response->set("Referrer-Policy", "no-referrer");
        // Only the start is compared, so "text/html; charset=utf-8" gets the page headers too.
        if (std::string(type).compare(0, 9, "text/html") == 0) {
            response->set("Content-Security-Policy", kPagePolicy);
            response->set("X-Frame-Options", "DENY");
        }
        response->keep_alive(keepAlive_);
        response->body() = std::move(body);
        // Derives Content-Length from the body, so it has to come after the body is set.
        response->prepare_payload();
        Arm(server_.limits_.writeTimeout);
        http::async_write(socket_, *response,
                          [self = shared_from_this(), response](beast::error_code ec, size_t) {
                              self->timer_.cancel();
                              if (ec || !self->keepAlive_) return self->Close();
                              // The next request is read only after this answer is out, which
                              // keeps answers in order. The idle timeout covers both the wait for
                              // that request and its arrival; the read timeout applies to the
                              // first request alone.
                              self->ReadRequest(self->server_.limits_.idleTimeout);
                          });
    }

    // The stream of the server's frames (with the overview's when asked
    // for), or of the fisheye frames.
    void StartStream(bool overview, bool fisheye) {
        overview_ = overview;
        fisheye_ = fisheye;
        // Set together with the set entry and the counters, because Close undoes all of them when
        // streaming_ is true.
        streaming_ = true;
        server_.streams_.insert(shared_from_this());
        if (overview_) ++server_.overviewStreams_;
        if (fisheye_) ++server_.fisheyeStreams_;
        server_.StreamsChanged();
        // A small send buffer: what a client that stops reading holds up in
        // the kernel stays small, and the write deadline finds it sooner.
        beast::error_code ignored;
        socket_.set_option(asio::socket_base::send_buffer_size(kStreamSendBuffer), ignored);
        auto header = std::make_shared<std::string>(
            "HTTP/1.1 200 OK\r\nServer: hemiview\r\nContent-Type: multipart/x-mixed-replace; boundary=" +
            std::string(kBoundary) +
            "\r\nCache-Control: no-store\r\nX-Content-Type-Options: nosniff\r\nConnection: close\r\n\r\n");
        // writing_ is set during the header, so a Deliver that comes in between cannot put a part
        // ahead of it. When the header is out, Next sends the current part.
        Write(asio::buffer(*header), header);
        // This read stays pending beside the writes and has no deadline of its own.
        WatchClose();
    }

    // One write of a stream at a time, with its own deadline: a client that
    // stops reading is closed when the deadline passes, and nothing waits
    // for it (the next part it gets is the newest one).
    template <class Keep>
    void Write(asio::const_buffer bytes, Keep keep) {
        writing_ = true;
        Arm(server_.limits_.writeTimeout);
        asio::async_write(socket_, bytes, [self = shared_from_this(), keep](beast::error_code ec, size_t) {
            // With the timer off, a stream that waits for a new part is not closed for being idle.
            // Its pending read and its entry in streams_ keep it alive meanwhile.
            self->timer_.cancel();
            self->writing_ = false;
            if (ec) return self->Close();
            self->Next();
        });
    }

    // A stream client says nothing more; reading shows when it goes away.
    void WatchClose() {
        socket_.async_read_some(asio::buffer(discard_), [self = shared_from_this()](beast::error_code ec, size_t) {
            // The end of the client's side arrives here as an error too; bytes that do arrive are
            // overwritten by the next read.
            if (ec) return self->Close();
            self->WatchClose();
        });
    }

    HttpServer& server_;
    tcp::socket socket_;
    asio::steady_timer timer_;
    beast::flat_buffer buffer_;
    std::optional<http::request_parser<http::empty_body>> parser_;
    bool keepAlive_ = false;
    unsigned version_ = 11;
    bool closed_ = false;
    bool streaming_ = false;
    bool overview_ = false;
    bool fisheye_ = false;  // sentView_ then counts fisheye parts
    bool writing_ = false;
    uint64_t sentView_ = 0;
    uint64_t sentOverview_ = 0;
    char discard_[512];
};

// These calls throw on failure, for instance when the port is taken, so a constructed server is
// already listening. Connections are handled only once the io_context runs.
HttpServer::HttpServer(asio::io_context& io, const tcp::endpoint& endpoint, Viewer& viewer, bool loopbackOnly,
                       Limits limits)
    : io_(io), acceptor_(io), viewer_(viewer), loopbackOnly_(loopbackOnly), limits_(limits) {
    acceptor_.open(endpoint.protocol());
    // Close-on-exec keeps the listening socket out of programs this process starts.
    fcntl(acceptor_.native_handle(), F_SETFD, FD_CLOEXEC);
    // Has to be set before bind; it lets a restarted server bind while old connections on the port
    // are still in TIME_WAIT.
    acceptor_.set_option(asio::socket_base::reuse_address(true));
    acceptor_.bind(endpoint);
    acceptor_.listen(asio::socket_base::max_listen_connections);
    // Read back from the socket, because an endpoint with port 0 lets the system choose the port.
    port_ = acceptor_.local_endpoint().port();
    Accept();
}

HttpServer::~HttpServer() = default;

void HttpServer::Accept() {
    acceptor_.async_accept([this](beast::error_code ec, tcp::socket socket) {
        // The handler captures this without owning it, so the server must outlive the handlers
        // still pending in the io_context.
        if (stopped_ || ec == asio::error::operation_aborted) return;
        if (!ec) {
            fcntl(socket.native_handle(), F_SETFD, FD_CLOEXEC);
            beast::error_code ignored;
            socket.set_option(tcp::no_delay(true), ignored);
            if (connections_.size() >= limits_.maxConnections) {
                // Full: a short answer without waiting for the request, then close.
                static const char kFull[] =
                    "HTTP/1.1 503 Service Unavailable\r\nContent-Type: text/plain\r\nContent-Length: 21\r\n"
                    "Connection: close\r\n\r\ntoo many connections\n";
                // Non-blocking, so a client cannot hold up the other connections here. The size
                // passed below leaves out the string's closing zero byte.
                socket.non_blocking(true, ignored);
                socket.write_some(asio::buffer(kFull, sizeof kFull - 1), ignored);
                socket.shutdown(tcp::socket::shutdown_both, ignored);
                socket.close(ignored);
            } else {
                auto connection = std::make_shared<Connection>(*this, std::move(socket));
                // Entered before Start. The local pointer owns the connection until Start has
                // given a reference to its first handlers.
                connections_[connection.get()] = connection;
                connection->Start();
            }
        }
        // Accepting goes on after a failed accept as well; otherwise one error would end it for
        // good.
        Accept();
    });
}

void HttpServer::Publish(PartPtr view, PartPtr overview, PartPtr fisheye) {
    std::lock_guard<std::mutex> lock(pendingMutex_);
    // A null argument leaves the pending part of that kind as it is, and a newer part replaces one
    // not yet delivered.
    if (view) pendingView_ = std::move(view);
    if (overview) pendingOverview_ = std::move(overview);
    if (fisheye) pendingFisheye_ = std::move(fisheye);
    // At most one Deliver is queued: three calls before it runs post once, and it finds the last
    // part of each kind.
    if (posted_) return;
    posted_ = true;
    asio::post(io_, [this] { Deliver(); });
}

void HttpServer::Deliver() {
    PartPtr view, overview, fisheye;
    {
        std::lock_guard<std::mutex> lock(pendingMutex_);
        view = std::move(pendingView_);
        overview = std::move(pendingOverview_);
        fisheye = std::move(pendingFisheye_);
        pendingView_.reset();
        pendingOverview_.reset();
        pendingFisheye_.reset();
        // Cleared under the same lock that takes the parts, so a later Publish posts again and its
        // part is not left behind.
        posted_ = false;
    }
    if (stopped_) return;
    if (view) view_ = view;
    if (overview) overview_ = overview;
    if (fisheye) fisheye_ = fisheye;
    // The loop runs over a copy, which owns the streams and stays valid if streams_ changes
    // meanwhile.
    std::vector<std::shared_ptr<Connection>> streams(streams_.begin(), streams_.end());
    for (const auto& stream : streams) stream->Next();
}

// Tells the viewer which kinds of frame have a watcher. With three streams, one of them fisheye, 3
// > 1 reports the view as watched; with only fisheye streams the two numbers are equal and it is
// not.
void HttpServer::StreamsChanged() {
    if (!stopped_)
        viewer_.SetWatched(streams_.size() > fisheyeStreams_, overviewStreams_ > 0, fisheyeStreams_ > 0);
}

void HttpServer::Stop() {
    // Set first, so that closing the streams below does not call the viewer through StreamsChanged
    // and the aborted accept does not start another.
    stopped_ = true;
    beast::error_code ignored;
    acceptor_.close(ignored);
    // Collected first because Close erases from connections_, which would invalidate the iterator
    // of a loop over the map itself.
    std::vector<std::shared_ptr<Connection>> open;
    for (const auto& entry : connections_)
        if (auto connection = entry.second.lock()) open.push_back(connection);
    for (const auto& connection : open) connection->Close();
    streams_.clear();
}

}  // namespace hvserve
