// The HTTP face of `hemiview serve` (Boost.Beast on one Asio thread): the
// page and its assets built into the program, the multipart JPEG stream that
// all clients share, the state, control and point requests, and a still of the
// output (/frame.png); for pages that dewarp in the browser, the camera's
// description (/camera) and the input frames (/fisheye, a multipart JPEG
// stream that all its clients share, and /fisheye.png).
#ifndef HEMIVIEW_TOOLS_SERVE_HTTP_SERVER_H
#define HEMIVIEW_TOOLS_SERVE_HTTP_SERVER_H

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <chrono>
#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "viewer.h"

namespace hvserve {

struct Limits {
    size_t maxStreams = 16;       // clients of the stream; the next gets 503
    size_t maxConnections = 128;  // open connections; the next gets 503 and is closed
    size_t maxHeader = 8192;      // bytes of request line and headers; requests have no body
    std::chrono::milliseconds readTimeout{5000};   // for a whole request
    std::chrono::milliseconds idleTimeout{5000};   // between requests on a kept connection
    std::chrono::milliseconds writeTimeout{3000};  // for one response or one frame to a client
};

class Connection;

class HttpServer {
public:
    // Listens on endpoint (port 0: any free port). loopbackOnly makes it
    // accept only Host headers that name a loopback address or localhost.
    // Raises boost::system::system_error when it cannot listen.
    HttpServer(boost::asio::io_context& io, const boost::asio::ip::tcp::endpoint& endpoint, Viewer& viewer,
               bool loopbackOnly, Limits limits = Limits());
    ~HttpServer();

    unsigned short port() const { return port_; }

    // From any thread: the newest parts; clients get them as soon as they are
    // done with the part they are writing (parts they missed are skipped).
    void Publish(PartPtr view, PartPtr overview, PartPtr fisheye);

    // On the server's thread: stops accepting and closes every connection.
    void Stop();

private:
    friend class Connection;
    void Accept();
    void Deliver();
    size_t streamCount() const { return streams_.size(); }

    boost::asio::io_context& io_;
    boost::asio::ip::tcp::acceptor acceptor_;
    Viewer& viewer_;
    bool loopbackOnly_;
    Limits limits_;
    unsigned short port_ = 0;
    bool stopped_ = false;

    // Only touched on the server's thread.
    std::map<Connection*, std::weak_ptr<Connection>> connections_;
    std::set<std::shared_ptr<Connection>> streams_;
    size_t overviewStreams_ = 0;  // of streams_, those with the overview
    size_t fisheyeStreams_ = 0;   // of streams_, those of /fisheye
    void StreamsChanged();
    PartPtr view_;
    PartPtr overview_;
    PartPtr fisheye_;

    // Handed over from the render thread: at most one of each, and at most
    // one hand-over waiting on the server's thread.
    std::mutex pendingMutex_;
    PartPtr pendingView_;
    PartPtr pendingOverview_;
    PartPtr pendingFisheye_;
    bool posted_ = false;
};

}  // namespace hvserve

#endif
