// Failed sign-ins remembered per address and per account across connections: how long a
// verdict is held back, and which addresses are locked out for a while.
//
// Each password check is an Attempt, settled by its verdict; one dropped unsettled (the caller
// hung up before the verdict) counts as a failure, so hanging up buys no faster next guess.
// Only settled failures count, so that many right sign-ins at once from one address are not
// slowed by each other. The delay of a verdict is fixed before the check and is the same for a
// right password and a wrong one: failure_delay, doubled for each failure the address made (up to
// max_delay), plus failure_delay for each failure on the account from anywhere (up to
// account_delay_max). An account's owner on an address of their own thus waits at most
// failure_delay + account_delay_max however hard the account is attacked; the attacker's own
// address pays the doubling and, after lockout_after failures, the lock-out. Both tables are
// bounded: past MAX_ENTRIES the entry quiet the longest is forgotten.
#pragma once
#include "server/config.h"

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

namespace bbs::server {

class SignInThrottle {
  public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;
    static constexpr size_t MAX_ENTRIES = 10000;

    SignInThrottle(const ServerConfig& config, Clock clock);

    // The address may not sign in now; the text tells the caller why.
    bool locked(const std::string& address);
    static constexpr const char* LOCKED_TEXT =
        "Too many failed sign-ins from your address. Please try again later.";

    // A password check under way. Settled once by its verdict; destroyed unsettled, a failure.
    class Attempt {
      public:
        Attempt() = default;
        Attempt(Attempt&& other) noexcept { *this = std::move(other); }
        Attempt& operator=(Attempt&& other) noexcept;
        Attempt(const Attempt&) = delete;
        Attempt& operator=(const Attempt&) = delete;
        ~Attempt() { settle(false); }

        // How long after the attempt began its verdict is given, right or wrong.
        std::chrono::milliseconds delay() const { return delay_; }
        void settle(bool right);

      private:
        friend class SignInThrottle;
        SignInThrottle* throttle_ = nullptr; // null once settled
        std::weak_ptr<const bool> alive_;    // an attempt may outlive the host's shutdown
        std::string address_, user_id_;
        std::chrono::milliseconds delay_{0};
    };

    Attempt attempt(const std::string& address, const std::string& user_id);

    // What is remembered now (for tests and the log).
    int address_failures(const std::string& address);
    int account_failures(const std::string& user_id);

  private:
    using time_point = std::chrono::steady_clock::time_point;
    struct Entry {
        int failures = 0;
        time_point last{};
        std::optional<time_point> locked_until;
    };
    Entry* find(std::map<std::string, Entry>& table, const std::string& key);
    Entry& add(std::map<std::string, Entry>& table, const std::string& key);
    void failed(const std::string& address, const std::string& user_id);

    const ServerConfig& config_;
    Clock clock_;
    std::map<std::string, Entry> addresses_;
    std::map<std::string, Entry> accounts_;
    std::shared_ptr<const bool> alive_ = std::make_shared<const bool>(true);
};

// How a failed sign-in names the user ID in the log: a known account as itself, anything else
// by its length and a short keyed hash (a password typed at the user-ID prompt must not reach
// the log, but the same text tried again shows as the same hash while the host runs).
std::string logged_user_id(const std::string& typed, const std::optional<std::string>& known);

} // namespace bbs::server
