// Failed sign-ins per address and per account (see sign_in_throttle.h).
#include "server/sign_in_throttle.h"

#include "server/account_rules.h"
#include "server/host_log.h"

#include "core/runtime.h"

#include <sodium.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <utility>

namespace bbs::server {

// Slows down password guessing by counting failed sign-ins in two tables, one by address and one
// by account. attempt() turns the counts into a delay and returns an Attempt, which reports back
// through settle(); a failure goes on to failed(), which raises both counts and may lock the
// address. A correct password leaves the counts alone, and they lapse with time. Lookups go
// through find(), which drops stale entries on the way, so even a question can change the tables.
SignInThrottle::SignInThrottle(const ServerConfig& config, Clock clock)
    : config_(config), clock_(std::move(clock)) {}

// A quiet entry is forgotten a failure_window after its last failure, unless it is still
// locked out.
SignInThrottle::Entry* SignInThrottle::find(std::map<std::string, Entry>& table,
                                            const std::string& key) {
    auto found = table.find(key);
    if (found == table.end()) return nullptr;
    auto now = clock_();
    Entry& entry = found->second;
    bool locked = entry.locked_until && *entry.locked_until > now;
    // With a window of 600 s, an entry last failed at 0 s is still found at 599 s and erased at
    // 600 s.
    if (!locked && now - entry.last >= config_.failure_window) {
        table.erase(found);
        return nullptr;
    }
    // A lock that has run out is cleared but the count stays while the window lasts. With
    // lockout_after at 5, the sixth failure then locks the address again at once.
    if (!locked) entry.locked_until.reset();
    return &entry;
}

SignInThrottle::Entry& SignInThrottle::add(std::map<std::string, Entry>& table,
                                           const std::string& key) {
    if (Entry* entry = find(table, key)) return *entry;
    // Keeps the table bounded when failures come under ever new names. The entry with the oldest
    // last failure goes, even if it is locked; finding it walks the whole table.
    if (table.size() >= MAX_ENTRIES) {
        auto oldest = std::min_element(table.begin(), table.end(), [](auto& a, auto& b) {
            return a.second.last < b.second.last;
        });
        table.erase(oldest);
    }
    return table[key]; // failed() stamps it
}

bool SignInThrottle::locked(const std::string& address) {
    Entry* entry = find(addresses_, address);
    // Having a value is enough, since find() has just cleared a lock that is over.
    return entry != nullptr && entry->locked_until.has_value();
}

SignInThrottle::Attempt SignInThrottle::attempt(const std::string& address,
                                                const std::string& user_id) {
    using std::chrono::milliseconds;
    const milliseconds base = config_.failure_delay;
    Entry* from = find(addresses_, address);
    Entry* on = find(accounts_, upper_ascii(user_id));
    int from_failures = from != nullptr ? from->failures : 0;
    int on_failures = on != nullptr ? on->failures : 0;

    // The address's share doubles with each failure up to a cap that is not below the base. The
    // account's share grows by one base per failure up to its own cap. With a base of 1 s, caps of
    // 30 s and 10 s, 3 failures from the address and 4 on the account, the delay is 8 + 4 = 12 s.
    milliseconds own = std::max(base, config_.max_delay);
    // From 31 failures on the shift is skipped and the cap stands, which keeps the product from
    // growing out of range.
    if (from_failures < 31) own = std::min(own, base * (int64_t{1} << from_failures));
    milliseconds shared = std::min(base * on_failures, config_.account_delay_max);

    Attempt attempt;
    attempt.throttle_ = this;
    // Lets settle() notice that the throttle has gone, since an Attempt may outlive it.
    attempt.alive_ = alive_;
    attempt.address_ = address;
    attempt.user_id_ = user_id;
    attempt.delay_ = own + shared;
    return attempt;
}

void SignInThrottle::failed(const std::string& address, const std::string& user_id) {
    Entry& from = add(addresses_, address);
    // Folded to upper case as in attempt(), so different spellings of a user ID share one count.
    // The tables are separate, so an eviction here cannot touch the entry held in from.
    Entry& on = add(accounts_, upper_ascii(user_id));
    auto now = clock_();
    from.last = on.last = now;
    ++from.failures;
    ++on.failures;
    // Zero for lockout_after turns locking off. Failures during a lock are counted but do not
    // extend it.
    if (config_.lockout_after > 0 && from.failures >= config_.lockout_after && !from.locked_until) {
        from.locked_until = now + config_.lockout;
        log_line(LogLevel::warning, "address " + address + " locked out for " +
                                        std::to_string(config_.lockout.count()) + " s after " +
                                        std::to_string(from.failures) + " failed sign-ins");
    }
}

SignInThrottle::Attempt& SignInThrottle::Attempt::operator=(Attempt&& other) noexcept {
    if (this == &other) return *this;
    // The attempt being replaced counts as a failure if it was still open. Taking the pointer out
    // of the other one afterwards leaves a single owner, so no attempt is counted twice.
    settle(false);
    throttle_ = std::exchange(other.throttle_, nullptr);
    alive_ = std::move(other.alive_);
    address_ = std::move(other.address_);
    user_id_ = std::move(other.user_id_);
    delay_ = other.delay_;
    return *this;
}

void SignInThrottle::Attempt::settle(bool right) {
    // Clearing the pointer first makes a second call do nothing.
    SignInThrottle* throttle = std::exchange(throttle_, nullptr);
    if (throttle != nullptr && !right && !alive_.expired()) throttle->failed(address_, user_id_);
}

int SignInThrottle::address_failures(const std::string& address) {
    Entry* entry = find(addresses_, address);
    return entry != nullptr ? entry->failures : 0;
}

int SignInThrottle::account_failures(const std::string& user_id) {
    Entry* entry = find(accounts_, upper_ascii(user_id));
    return entry != nullptr ? entry->failures : 0;
}

// An existing account is logged by its stored name. Otherwise the typed text stays out of the log:
// its length in bytes and a short tag stand in for it, and the same text gives the same tag within
// one run, so repeats can be recognised.
std::string logged_user_id(const std::string& typed, const std::optional<std::string>& known) {
    if (known) return std::string(1, '"').append(log_safe(*known)) + "\"";
    // One key per run: a hash cannot be looked up offline, and nothing of it outlives the host.
    static const auto key = [] {
        std::array<unsigned char, crypto_shorthash_KEYBYTES> k{};
        randombytes_buf(k.data(), k.size());
        return k;
    }();
    std::array<unsigned char, crypto_shorthash_BYTES> hash{};
    crypto_shorthash(hash.data(), reinterpret_cast<const unsigned char*>(typed.data()),
                     typed.size(), key.data());
    // Four bytes of the hash make eight hex digits, plus the closing null.
    char hex[9];
    std::snprintf(hex, sizeof hex, "%02x%02x%02x%02x", hash[0], hash[1], hash[2], hash[3]);
    return std::string("an unknown user ID (").append(std::to_string(typed.size())) +
           " characters, #" + hex + ")";
}

} // namespace bbs::server
