// In-process: the heap a telnet connection of the real host takes while its peer types and
// never reads, with the kernel's buffers for it made small so that the host's own show.
#include "common/heap.h"
#include "server/accounts.h"
#include "server/hash_pool.h"
#include "server/server.h"
#include "server/telnet_session.h"
#include "test_host.h"

#include "boost_asio.h"
#include <gtest/gtest.h>
#include <sodium.h>

#include <algorithm>
#include <memory>
#include <string>
#include <thread>

namespace bbs::test {
namespace {

server::ServerConfig quick_goodbyes() {
    server::ServerConfig config;
    config.shutdown_grace = std::chrono::milliseconds(50);
    return config;
}

// One TelnetSession of a real Server on a loopback pair: the host's side sends into a small
// kernel buffer, the peer's side is never read.
class HostSide {
  public:
    HostSide() {
        if (sodium_init() < 0) throw std::runtime_error("sodium_init failed");
        std::string error;
        if (!accounts_.open(host_.data_dir() / server::ACCOUNTS_FILE, error))
            throw std::runtime_error(error);
        asio::ip::tcp::acceptor acceptor(loop_, {asio::ip::make_address("127.0.0.1"), 0});
        peer_.open(asio::ip::tcp::v4());
        peer_.set_option(asio::socket_base::receive_buffer_size(2048));
        peer_.connect(acceptor.local_endpoint());
        asio::ip::tcp::socket socket = acceptor.accept();
        socket.set_option(asio::socket_base::send_buffer_size(4096));
        session_ = std::make_shared<server::TelnetSession>(server_, std::move(socket), "127.0.0.1");
        server_.admit(session_, "telnet");
        run();
    }
    ~HostSide() {
        if (session_ && !session_->closed()) session_->close(CloseReason::shutdown);
        run();
        hashes_.stop();
    }

    // The peer types bytes in one write; the host takes them in.
    void type(std::string_view bytes) {
        asio::write(peer_, asio::buffer(bytes));
        run();
    }
    // As type, but the peer's socket does not wait: false when the kernel takes no more, which
    // happens only once the host has stopped reading.
    bool type_without_waiting(std::string_view bytes) {
        peer_.non_blocking(true);
        net::error_code ec;
        size_t n = peer_.write_some(asio::buffer(bytes), ec);
        run();
        return !ec && n == bytes.size();
    }
    void run() {
        while (loop_.poll() > 0) {
        }
    }
    bool closed() const { return session_->closed(); }
    // The host shuts down with the loop held up past every grace: the goodbye's and the
    // host's own come due in one turn. What is left of the connection once the loop ends.
    std::weak_ptr<server::Connection> shut_down_late() {
        std::weak_ptr<server::Connection> left = session_;
        session_.reset();
        server_.begin_shutdown();
        run();
        std::this_thread::sleep_for(config_.shutdown_grace * 2 + std::chrono::milliseconds(600));
        loop_.run();
        return left;
    }

  private:
    TestHost host_;
    server::AccountStore accounts_;
    asio::io_context loop_{1};
    server::HashPool hashes_{loop_, 1};
    server::ServerConfig config_ = quick_goodbyes();
    server::Server server_{loop_, config_, accounts_, hashes_};
    asio::ip::tcp::socket peer_{loop_};
    std::shared_ptr<server::TelnetSession> session_;
};

TEST(ConnectionMemory, KeysPastTheLimitOneAWriteCostNothingMore) {
    HostSide host;
    host.type(std::string(64, 'u')); // past the user-ID limit, and the first bell
    const size_t before = heap_in_use();
    // The first 20,000 or so fill the kernel's buffers; past them a key must cost nothing.
    for (int key = 0; key < 60000; ++key)
        host.type("k");
    const size_t grown = heap_in_use() - std::min(heap_in_use(), before);
    EXPECT_LE(grown, 64u * 1024) << "bytes the connection took for 60,000 silent keys";
    EXPECT_FALSE(host.closed());
}

TEST(ConnectionMemory, APeerThatReadsNoneOfItsEchoIsNoLongerRead) {
    // Typing and erasing makes twice as much echo as input. The host stops
    // reading such a peer once a little of its output is unsent, so the peer's own kernel
    // buffers fill and it cannot make the host hold more, nor spend its time on it.
    HostSide host;
    const size_t before = heap_in_use();
    size_t most = 0;
    int writes = 0;
    bool refused = false;
    std::string typed;
    for (int i = 0; i < 64; ++i)
        typed += "ab\b\b";
    for (; writes < 1000000 && !refused; ++writes) {
        refused = !host.type_without_waiting(typed);
        if (writes % 64 == 0)
            most = std::max(most, heap_in_use() - std::min(heap_in_use(), before));
    }
    EXPECT_TRUE(refused) << "the host went on reading a peer that reads nothing";
    EXPECT_FALSE(host.closed());
    EXPECT_LE(most, 256u * 1024) << "the most the connection held";
}

TEST(ConnectionMemory, AConnectionStillClosingWhenTheHostStopsIsFreed) {
    // Its goodbye waits on a peer that reads nothing, so the close comes with a write of the
    // socket still pending: the connection holds a share of itself until that write's handler
    // has run, and the host's end must let it run.
    HostSide host;
    std::string typed;
    for (int i = 0; i < 64; ++i)
        typed += "ab\b\b";
    for (int writes = 0; writes < 1000000 && host.type_without_waiting(typed); ++writes) {
    }
    ASSERT_FALSE(host.closed());
    EXPECT_TRUE(host.shut_down_late().expired());
}

} // namespace
} // namespace bbs::test
