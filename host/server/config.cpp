// Reading and checking the host's TOML configuration (see config.h).
#include "server/config.h"

#include "server/account_rules.h"
#include "server/rlogin/trusted_boards.h"

#include <toml++/toml.h>

#include <arpa/inet.h>

#include <functional>
#include <map>
#include <sstream>
#include <unistd.h>

namespace bbs::server {
namespace {

using Apply = std::function<std::string(const toml::node&, ServerConfig&)>;

// Each setting: where it lives, and how its value is checked and stored ("" or the problem).
Apply integer(int64_t min, int64_t max, std::function<void(ServerConfig&, int64_t)> store) {
    // The lambda copies min, max and store, since it is kept in the table of settings() long after
    // this call has returned; captured references would dangle.
    return [=](const toml::node& node, ServerConfig& config) -> std::string {
        auto value = node.value<int64_t>();
        // toml++ may convert a value that fits, such as 5.0, into an int64_t, so is_integer() is
        // what insists that the file holds an integer.
        if (!node.is_integer() || !value) return "is not a whole number";
        // Both bounds are allowed values. The text returned has no name in it, as apply_table puts
        // it in front: "telnet.port must lie in 0..65535".
        if (*value < min || *value > max)
            return "must lie in " + std::to_string(min) + ".." + std::to_string(max);
        store(config, *value);
        return {};
    };
}

// Unlike integer(), the store function here can refuse the value itself: its own problem text, or
// "", is handed straight back.
Apply text(std::function<std::string(ServerConfig&, const std::string&)> store) {
    return [=](const toml::node& node, ServerConfig& config) -> std::string {
        if (!node.is_string()) return "is not a text";
        // The dereference relies on the is_string() test above it.
        return store(config, *node.value<std::string>());
    };
}

// The pointer to member is bound when the table is built and the object supplied when a file is
// read, so one table serves any ServerConfig.
Apply boolean(bool ServerConfig::*member) {
    return [=](const toml::node& node, ServerConfig& config) -> std::string {
        if (!node.is_boolean()) return "is not true or false";
        config.*member = *node.value<bool>();
        return {};
    };
}

// Zero is accepted for each duration and negative values are not; what zero means is up to the
// member, for example no time-out for idle_timeout.
Apply seconds(std::chrono::seconds ServerConfig::*member, int64_t max) {
    return integer(0, max,
                   [=](ServerConfig& c, int64_t v) { c.*member = std::chrono::seconds(v); });
}

Apply millis(std::chrono::milliseconds ServerConfig::*member, int64_t max) {
    return integer(0, max,
                   [=](ServerConfig& c, int64_t v) { c.*member = std::chrono::milliseconds(v); });
}

// The range is checked before the lambda runs, so the cast to uint16_t can't cut anything off. The
// address half of the ListenAddress is left alone.
Apply port(ListenAddress ServerConfig::*member) {
    return integer(
        0, 65535, [=](ServerConfig& c, int64_t v) { (c.*member).port = static_cast<uint16_t>(v); });
}

Apply address(ListenAddress ServerConfig::*member) {
    return text([=](ServerConfig& c, const std::string& v) -> std::string {
        // Just the length, 1 to 64 characters, is checked; whether the text can be listened on is
        // not decided here.
        if (v.empty() || v.size() > 64) return "is not an address";
        (c.*member).address = v;
        return {};
    });
}

// With may_be_empty an empty text is stored as an empty path, which stands for "not set", as with
// log_file. A relative path is stored as written, not resolved here.
Apply path(std::filesystem::path ServerConfig::*member, bool may_be_empty) {
    return text([=](ServerConfig& c, const std::string& v) -> std::string {
        if (v.empty() && !may_be_empty) return "must not be empty";
        c.*member = v;
        return {};
    });
}

std::string store_keys(const toml::node& node, ServerConfig& config) {
    const toml::array* list = node.as_array();
    if (list == nullptr) return "is not a list of key names";
    std::set<std::string> keys;
    for (const toml::node& item : *list) {
        if (!item.is_string()) return "is not a list of key names";
        std::string name = *item.value<std::string>();
        // The name is checked as the file spells it, and then stored in the form upper_ascii gives
        // it; names that become equal that way make one entry in the set.
        if (std::string problem = key_name_problem(name); !problem.empty()) return problem;
        keys.insert(upper_ascii(name));
    }
    // The set is replaced whole, and after the last item has passed. An empty list is valid and
    // leaves no default keys.
    config.default_keys = std::move(keys);
    return {};
}

// Checks a list item by item and stops at the first bad one. Order and duplicates are kept, and
// the member is assigned once all have passed.
Apply text_list(std::vector<std::string> ServerConfig::*member,
                std::function<std::string(const std::string&)> check) {
    return [=](const toml::node& node, ServerConfig& config) -> std::string {
        const toml::array* list = node.as_array();
        if (list == nullptr) return "is not a list of texts";
        std::vector<std::string> values;
        for (const toml::node& item : *list) {
            if (!item.is_string()) return "is not a list of texts";
            std::string value = *item.value<std::string>();
            if (std::string problem = check(value); !problem.empty())
                return "has " + value + ": " + problem;
            values.push_back(std::move(value));
        }
        config.*member = std::move(values);
        return {};
    };
}

std::string origin_problem(const std::string& origin) {
    // Browsers send scheme://host[:port], lower case, without a path.
    bool scheme = origin.starts_with("http://") || origin.starts_with("https://");
    if (!scheme || origin.find('/', origin.find("//") + 2) != std::string::npos ||
        origin.size() > 200)
        return "not an origin (scheme://host[:port])";
    return {};
}

std::string proxy_problem(const std::string& address) {
    // Sixteen bytes hold an IPv6 address, the larger of the two forms. The result is thrown away:
    // inet_pton serves purely as a syntax check, and host names and networks with a prefix length
    // fail it.
    unsigned char binary[16];
    if (inet_pton(AF_INET, address.c_str(), binary) != 1 &&
        inet_pton(AF_INET6, address.c_str(), binary) != 1)
        return "not an IP address";
    return {};
}

std::string store_charset(ServerConfig& config, const std::string& value) {
    // The comparison is exact, so "UTF8" or "utf-8" is refused.
    if (value != "utf8" && value != "cp437") return "must be \"utf8\" or \"cp437\"";
    config.utf8 = value == "utf8";
    return {};
}

std::string store_ansi(ServerConfig& config, const std::string& value) {
    static const std::map<std::string, AnsiDefault> names{
        {"ask", AnsiDefault::ask}, {"on", AnsiDefault::on}, {"off", AnsiDefault::off}};
    auto found = names.find(value);
    if (found == names.end()) return "must be \"ask\", \"on\" or \"off\"";
    config.ansi = found->second;
    return {};
}

// Maps table name, then key, to the function that checks and stores the value. A setting the file
// leaves out has no function run for it, so it keeps the initial value from ServerConfig;
// fixed_time then stays without a value, which differs from being set to 0.
const std::map<std::string, std::map<std::string, Apply>>& settings() {
    using C = ServerConfig;
    // Built on the first call and shared from then on. A new setting needs a member in
    // ServerConfig and an entry here, or apply_table refuses it as unknown.
    static const std::map<std::string, std::map<std::string, Apply>> table{
        {"telnet", {{"address", address(&C::telnet)}, {"port", port(&C::telnet)}}},
        {"link", {{"address", address(&C::link)}, {"port", port(&C::link)}}},
        {"ssh",
         {{"address", address(&C::ssh)},
          {"port", port(&C::ssh)},
          {"max_unauthenticated",
           integer(1, 4096, [](C& c, int64_t v) { c.ssh_max_unauthenticated = int(v); })}}},
        {"web",
         {{"address", address(&C::web)},
          {"port", port(&C::web)},
          {"allowed_origins", text_list(&C::web_allowed_origins, origin_problem)},
          {"tls_certificate", path(&C::web_tls_certificate, true)},
          {"tls_key", path(&C::web_tls_key, true)},
          {"trusted_proxies", text_list(&C::web_trusted_proxies, proxy_problem)}}},
        {"host",
         {{"channel_count", integer(1, 4096, [](C& c, int64_t v) { c.channel_count = int(v); })},
          {"data_dir", path(&C::data_dir, false)},
          {"seed_dir", path(&C::seed_dir, false)},
          {"log_file", path(&C::log_file, true)},
          {"fixed_time",
           integer(-32768, 32767, [](C& c, int64_t v) { c.fixed_time = int16_t(v); })}}},
        {"sessions",
         {{"idle_timeout", seconds(&C::idle_timeout, 86400)},
          {"paced_output", boolean(&C::paced_output)},
          {"idle_warning", seconds(&C::idle_warning, 3600)},
          {"sign_in_deadline", seconds(&C::sign_in_deadline, 3600)},
          {"max_per_address",
           integer(1, 4096, [](C& c, int64_t v) { c.max_per_address = int(v); })},
          {"failure_delay_ms", millis(&C::failure_delay, 60000)},
          {"max_failures", integer(1, 100, [](C& c, int64_t v) { c.max_failures = int(v); })},
          {"max_delay_ms", millis(&C::max_delay, 600000)},
          {"account_delay_max_ms", millis(&C::account_delay_max, 600000)},
          {"lockout_after", integer(0, 100000, [](C& c, int64_t v) { c.lockout_after = int(v); })},
          {"lockout", seconds(&C::lockout, 86400)},
          {"failure_window", seconds(&C::failure_window, 86400)},
          {"ansi_probe_ms", millis(&C::ansi_probe, 10000)},
          {"shutdown_grace_ms", millis(&C::shutdown_grace, 60000)},
          {"hash_workers", integer(1, 16, [](C& c, int64_t v) { c.hash_workers = int(v); })}}},
        {"accounts",
         {{"sign_up", boolean(&C::sign_up)},
          {"default_keys", store_keys},
          {"charset", text(store_charset)},
          {"ansi", text(store_ansi)}}},
    };
    return table;
}

// The name must be one that settings() has, because at() throws otherwise; apply_document tests
// this before calling. Settings stored before a problem is met stay in config, which is why
// load_config passes a scratch object.
std::string apply_table(const std::string& name, const toml::table& table, ServerConfig& config) {
    const auto& known = settings().at(name);
    for (const auto& [key, node] : table) {
        std::string where = name + "." + std::string(key.str());
        auto setting = known.find(std::string(key.str()));
        // An unknown key is an error rather than skipped, so a misspelt setting can't quietly
        // leave the default in force.
        if (setting == known.end()) return where + ": unknown setting";
        if (std::string problem = setting->second(node, config); !problem.empty())
            return where + " " + problem;
    }
    return {};
}

// Adds one module to the end of config.modules, so modules keep the order of the file. An entry
// without init keeps the default name from ModuleConfig, but path is required.
std::string apply_module(const toml::node& node, ServerConfig& config) {
    const toml::table* table = node.as_table();
    if (table == nullptr) return "modules: each entry is a table with path and init";
    ModuleConfig module;
    for (const auto& [key, value] : *table) {
        std::string k(key.str());
        if (k != "path" && k != "init") return "modules." + k + ": unknown setting";
        // An empty text gets the same answer as a value of another type. The type is tested first,
        // so value() holds something when it is dereferenced.
        if (!value.is_string() || value.value<std::string>()->empty())
            return "modules." + k + " is not a text";
        if (k == "path")
            module.path = *value.value<std::string>();
        else
            module.init = *value.value<std::string>();
    }
    if (module.path.empty()) return "modules: an entry without a path";
    config.modules.push_back(std::move(module));
    return {};
}

// Hands each top-level entry to its reader and returns the first problem. The rules that tie two
// settings together come last, when both values are final, whether from the file or by default.
std::string apply_document(const toml::table& document, ServerConfig& config) {
    for (const auto& [key, node] : document) {
        std::string name(key.str());
        if (name == "modules") {
            const toml::array* list = node.as_array();
            // Reached when the file has [modules], a single table, in place of the array that
            // [[modules]] makes.
            if (list == nullptr) return "modules: write each module as [[modules]]";
            for (const toml::node& item : *list)
                if (std::string problem = apply_module(item, config); !problem.empty())
                    return problem;
        } else if (name == "rlogin" && node.is_table()) {
            if (std::string problem = rlogin::apply_rlogin_settings(*node.as_table(), config);
                !problem.empty())
                return problem;
        } else if (settings().count(name) != 0 && node.is_table()) {
            if (std::string problem = apply_table(name, *node.as_table(), config); !problem.empty())
                return problem;
        } else {
            // This also catches a known name whose value is not a table, such as telnet = 5.
            return name + ": unknown setting";
        }
    }
    // An idle_timeout of 0 means none, so the comparison is skipped. The defaults count too: a
    // file that sets just idle_timeout = 60 is refused, as the default warning is also 60.
    if (config.idle_timeout.count() > 0 && config.idle_warning >= config.idle_timeout)
        return "sessions.idle_warning must be shorter than sessions.idle_timeout";
    // True when exactly one of the two is empty; both set or both left out is fine.
    if (config.web_tls_certificate.empty() != config.web_tls_key.empty())
        return "web.tls_certificate and web.tls_key go together";
    return {};
}

} // namespace

bool load_config(const std::filesystem::path& file, ServerConfig& config, std::string& error) {
    // Everything is read into this local object and moved to config at the very end, so a failure
    // halfway leaves the caller's settings as they were.
    ServerConfig read;
    read.file = file;
    toml::table document;
    try {
        document = toml::parse_file(file.string());
    } catch (const toml::parse_error& e) {
        // parse_error must be caught ahead of std::exception, its base, or the line number would
        // be lost.
        std::ostringstream line;
        line << file.string();
        if (e.source().begin.line != 0) line << ":" << e.source().begin.line;
        line << ": " << e.description();
        error = line.str();
        return false;
    } catch (const std::exception& e) {
        error = file.string() + ": " + e.what();
        return false;
    }
    if (std::string problem = apply_document(document, read); !problem.empty()) {
        error = file.string() + ": " + problem;
        return false;
    }
    config = std::move(read);
    return true;
}

std::filesystem::path module_library_path(const ModuleConfig& module) {
    // An absolute path is returned untouched.
    if (module.path.is_absolute()) return module.path;
    std::error_code ec;
    // On Linux this link leads to the running program, so a relative module path doesn't depend on
    // the working directory. With ec a failed read throws nothing, and the path is returned as
    // configured.
    std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return module.path;
    // For a program /opt/bbs/bin/bbshost, "../lib/door.so" becomes /opt/bbs/lib/door.so. The ".."
    // is resolved in the text alone: the disk isn't consulted, and the library need not exist.
    return (program.parent_path() / module.path).lexically_normal();
}

} // namespace bbs::server
