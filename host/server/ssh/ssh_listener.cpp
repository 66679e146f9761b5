// The SSH listener (see ssh_listener.h).
#include "server/ssh/ssh_listener.h"

#include "server/host_log.h"
#include "server/server.h"
#include "server/ssh/host_keys.h"
#include "server/ssh/ssh_session.h"

#include <libssh/libssh.h>

namespace bbs::server {
namespace {

// Today's clients take the first of each; the rest are for older terminal programs, whose SSH
// libraries stop at SHA-1 host-key signatures, group14 and CTR or CBC ciphers.
constexpr const char* KEY_EXCHANGES =
    "curve25519-sha256,curve25519-sha256@libssh.org,ecdh-sha2-nistp256,ecdh-sha2-nistp384,"
    "diffie-hellman-group16-sha512,diffie-hellman-group18-sha512,diffie-hellman-group14-sha256,"
    "diffie-hellman-group14-sha1";
// The three RSA names share the one RSA host key and differ in the hash of the signature; ssh-rsa
// is the SHA-1 one.
constexpr const char* HOST_KEY_ALGORITHMS = "ssh-ed25519,rsa-sha2-512,rsa-sha2-256,ssh-rsa";
// Set for both directions in start.
constexpr const char* CIPHERS = "chacha20-poly1305@openssh.com,aes256-gcm@openssh.com,"
                                "aes128-gcm@openssh.com,aes256-ctr,aes192-ctr,aes128-ctr,"
                                "aes256-cbc,aes128-cbc";
// These count only with the CTR and CBC ciphers; the chacha20-poly1305 and GCM ones authenticate
// their packets themselves.
constexpr const char* MACS = "hmac-sha2-256-etm@openssh.com,hmac-sha2-512-etm@openssh.com,"
                             "hmac-sha2-256,hmac-sha2-512,hmac-sha1";
// The most jobs that run at once; further ones wait in SshShared's queue.
constexpr int KEX_WORKERS = 2;

// Most significant byte first, as SSH sends its integers: 12 becomes 00 00 00 0c.
void put_u32(std::string& out, uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8)
        out += static_cast<char>((value >> shift) & 0xff);
}

} // namespace

// Builds the whole refusal as plain bytes, the version line and one unencrypted disconnect packet,
// so that a caller can be turned away without an SSH session or a key exchange.
std::string ssh_refusal(std::string_view text) {
    constexpr uint8_t DISCONNECT = 1;             // SSH_MSG_DISCONNECT
    constexpr uint32_t TOO_MANY_CONNECTIONS = 12; // its reason code
    std::string payload(1, static_cast<char>(DISCONNECT));
    put_u32(payload, TOO_MANY_CONNECTIONS);
    put_u32(payload, static_cast<uint32_t>(text.size()));
    payload += text;
    put_u32(payload, 0); // no language tag
    // Unencrypted, a packet is padded to a multiple of 8 with at least 4 bytes.
    size_t padding = 8 - (4 + 1 + payload.size()) % 8;
    // The 4 + 1 above are the length field and the padding-length byte. With a text of 20 bytes
    // the payload is 33, 38 in all, so 2 bytes would fill the block; that is under 4, so 10 are
    // added and the packet is 48 bytes.
    if (padding < 4) padding += 8;
    std::string out = "SSH-2.0-bbshost\r\n";
    // The length leaves out its own 4 bytes: 44 for the packet of 48.
    put_u32(out, static_cast<uint32_t>(1 + payload.size() + padding));
    out += static_cast<char>(padding);
    out += payload;
    out.append(padding, '\0');
    return out;
}

SshShared::SshShared(asio::io_context& loop_of, ssh_bind bind_of, int workers)
    : loop(loop_of), bind(bind_of) {
    for (int i = 0; i < workers; ++i)
        threads_.emplace_back([this] { work(); });
}

// The workers are joined before the bind is freed, so no job can still be using it.
SshShared::~SshShared() {
    stop();
    ssh_bind_free(bind);
}

// False once stop has begun: the job is then dropped and will not run, so the caller must not wait
// for its result.
bool SshShared::run(std::function<void()> job) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (stopping_) return false;
        jobs_.push_back(std::move(job));
    }
    wake_.notify_one();
    return true;
}

// Jobs still queued are discarded, while one already running is waited for. A second call finds no
// thread left to join. It must not be called from inside a job, since a thread cannot join itself.
void SshShared::stop() {
    std::deque<std::function<void()>> dropped;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
        // Swapped out so that the jobs, and whatever they hold, are destroyed after the lock is
        // released and the workers have ended.
        dropped.swap(jobs_);
    }
    wake_.notify_all();
    for (std::thread& thread : threads_)
        if (thread.joinable()) thread.join();
}

void SshShared::work() {
    for (;;) {
        std::function<void()> job;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            wake_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
            // Checked before the queue, so that stopping wins over waiting jobs.
            if (stopping_) return;
            job = std::move(jobs_.front());
            jobs_.pop_front();
        }
        // Runs without the lock, so that other jobs can be queued and taken meanwhile. An
        // exception leaving the job would end the process.
        job();
    }
}

SshListener::SshListener(Server& server, asio::io_context& loop)
    : server_(server), loop_(loop), acceptor_(loop) {}

SshListener::~SshListener() {
    stop();
}

bool SshListener::start(std::string& error) {
    const ServerConfig& config = server_.config();
    ssh_init();
    std::vector<std::string> made;
    std::vector<HostKey> keys;
    if (!make_host_keys(config.data_dir, made, error) ||
        !read_host_keys(config.data_dir, keys, error))
        return false;
    for (const std::string& file : made)
        log_line(LogLevel::info, "SSH host key " + file + " made");
    ssh_bind bind = ssh_bind_new();
    // Keeps libssh from reading the system's SSH server configuration, which could change the
    // settings made below.
    bool no = false;
    bool ok = bind != nullptr &&
              ssh_bind_options_set(bind, SSH_BIND_OPTIONS_PROCESS_CONFIG, &no) == SSH_OK &&
              ssh_bind_options_set(bind, SSH_BIND_OPTIONS_KEY_EXCHANGE, KEY_EXCHANGES) == SSH_OK &&
              ssh_bind_options_set(bind, SSH_BIND_OPTIONS_HOSTKEY_ALGORITHMS,
                                   HOST_KEY_ALGORITHMS) == SSH_OK &&
              ssh_bind_options_set(bind, SSH_BIND_OPTIONS_CIPHERS_C_S, CIPHERS) == SSH_OK &&
              ssh_bind_options_set(bind, SSH_BIND_OPTIONS_CIPHERS_S_C, CIPHERS) == SSH_OK &&
              ssh_bind_options_set(bind, SSH_BIND_OPTIONS_HMAC_C_S, MACS) == SSH_OK &&
              ssh_bind_options_set(bind, SSH_BIND_OPTIONS_HMAC_S_C, MACS) == SSH_OK;
    for (HostKey& key : keys) {
        if (!ok) break;
        // The bind owns the key once it takes it.
        ok = ssh_bind_options_set(bind, SSH_BIND_OPTIONS_IMPORT_KEY, key.key.get()) == SSH_OK;
        if (ok) key.key.release();
        log_line(LogLevel::info, "SSH host key " + key.type + " " + key.fingerprint);
    }
    if (!ok) {
        // The error text belongs to the bind, so it is copied before the bind is freed.
        error = std::string("SSH: ") + (bind ? ssh_get_error(bind) : "out of memory");
        if (bind) ssh_bind_free(bind);
        return false;
    }
    // From here SshShared owns the bind and frees it, also when the listening below fails.
    shared_ = std::make_shared<SshShared>(loop_, bind, KEX_WORKERS);
    if (!server_.bind(acceptor_, config.ssh, "ssh", error)) return false;
    accept();
    return true;
}

// May be called again, as the destructor does: closing a closed acceptor is harmless, and shared_
// is null until start has set the bind up.
void SshListener::stop() {
    net::error_code ignored;
    acceptor_.close(ignored);
    if (shared_) shared_->stop();
}

void SshListener::accept() {
    acceptor_.async_accept([this](const net::error_code& ec, asio::ip::tcp::socket socket) {
        // Closing the acceptor ends the pending accept with operation_aborted; returning here
        // without a new accept ends the chain.
        if (server_.stopping() || ec == asio::error::operation_aborted) return;
        auto admit = [this](asio::ip::tcp::socket s) {
            net::error_code bad;
            std::string address = s.remote_endpoint(bad).address().to_string();
            // A caller who has already gone has no remote address; the socket is then simply
            // closed as it goes out of scope.
            if (!bad)
                server_.admit(std::make_shared<SshSession>(server_, std::move(s), address, shared_),
                              "ssh");
        };
        if (server_.take_accepted(ec, std::move(socket), acceptor_, Server::Wire::ssh, admit)) {
            accept();
            return;
        }
        log_line(LogLevel::warning, "accepting failed: " + ec.message());
        // The handler holds the timer, which would otherwise be destroyed, and its wait cancelled,
        // on return. The pause keeps a lasting failure to about five tries a second instead of a
        // busy loop.
        auto pause = std::make_shared<asio::steady_timer>(loop_, std::chrono::milliseconds(200));
        pause->async_wait([this, pause](const net::error_code& waited) {
            if (!waited && !server_.stopping()) accept();
        });
    });
}

} // namespace bbs::server
